#pragma once

#include <cstdint>
#include <sqlite3.h>
#include <string>
#include <string_view>

namespace pelirow::server {

// A prepared statement of the store's, reset after every use. Values are always bound, never
// spliced.
struct SqlStatement {
    sqlite3_stmt* stmt = nullptr;
    ~SqlStatement() { sqlite3_finalize(stmt); }

    void bind(int index, std::string_view text)
    {
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt, index, value); }
    // Binds the values to ?1, ?2, ... in order and runs.
    template <typename... Values> bool runWith(const Values&... values)
    {
        int index = 0;
        (bind(++index, values), ...);
        return run();
    }
    // Runs to completion; true on success.
    bool run()
    {
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
};

// A text column of the current row; empty for NULL.
std::string columnText(sqlite3_stmt* stmt, int column);

} // namespace pelirow::server
