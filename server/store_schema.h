#pragma once

#include "result.h"
#include "sql_database.h"

namespace pelirow::server {

// Mail and lesson ids come in blocks of this many on the PostgreSQL store, so that servers
// sharing it never give one id twice: a server takes a fresh block with each room it takes,
// which keeps each room's ids rising.
inline constexpr std::int64_t kIdBlockSize = std::int64_t{1} << 20;

// The version of the store's tables this release writes (SQLite's PRAGMA user_version,
// PostgreSQL's schema_version table). Raised with a new step at the end of the list in
// store_schema.cpp.
inline constexpr int kStoreSchemaVersion = 9;

// The version of the store's tables; 0 for a store that has none yet.
Result<int> storeSchemaVersion(SqlDatabase& db);

// In a transaction of its own: gives a store of an older version (or none) the tables of
// kStoreSchemaVersion and marks it with that version. A new store gets today's tables at once,
// an older SQLite store every step from its version on, in order. A store of a newer release is
// left as it is and refused.
Result<> upgradeStoreSchema(SqlDatabase& db);

// Writes the version mark again as it is: a write that must reach the disk, to tell whether the
// store takes writes.
bool markStoreSchema(SqlDatabase& db);

} // namespace pelirow::server
