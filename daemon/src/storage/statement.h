// SPDX-License-Identifier: MIT
#pragma once

#include "util/result.h"

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvelle {

// One prepared statement, finalized when it goes out of scope. Errors carry
// SQLite's own message text.
class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bind_blob(int index, std::span<const unsigned char> bytes);
    Statement& bind_null(int index);

    // true: a row is ready; false: done. Errors (including bind errors) as Error.
    Result<bool> step();
    Status run();  // steps to the end, ignoring rows
    void reset();  // ready to run again with new bindings

    int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
    std::int64_t column_int(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string column_text(int col) const;
    std::span<const unsigned char> column_blob(int col) const;

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void note_bind(int rc);

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    int bind_rc_ = SQLITE_OK;
};

}  // namespace corvelle
