#pragma once

struct sqlite3;

namespace pelirow::server {

// The version of the store's tables this release writes (PRAGMA user_version). Raised with a
// new step at the end of the list in store_schema.cpp.
inline constexpr int kStoreSchemaVersion = 8;

// Inside the caller's transaction: gives a store of `version` (0 for a new file) the tables of
// kStoreSchemaVersion, and marks it with that version. A new file gets today's tables at once,
// an older store every step from its version on, in order. False when a statement fails, with
// SQLite's message on `db`.
bool upgradeStoreSchema(sqlite3* db, int version);

} // namespace pelirow::server
