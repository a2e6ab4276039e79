// SPDX-License-Identifier: MIT
#include "storage/statement.h"

namespace corvelle {

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return Error{sqlite3_errmsg(db)};
    return Statement(db, stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), bind_rc_(other.bind_rc_)
{
    other.stmt_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::note_bind(int rc)
{
    if (bind_rc_ == SQLITE_OK)
        bind_rc_ = rc;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    note_bind(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text)
{
    note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind_blob(int index, std::span<const unsigned char> bytes)
{
    // A zero-length blob must stay a blob, not turn into NULL.
    note_bind(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                                  bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind_null(int index)
{
    note_bind(sqlite3_bind_null(stmt_, index));
    return *this;
}

Result<bool> Statement::step()
{
    if (bind_rc_ != SQLITE_OK)
        return Error{sqlite3_errstr(bind_rc_)};
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return Error{sqlite3_errmsg(db_)};
}

Status Statement::run()
{
    for (;;) {
        auto row = step();
        if (!row)
            return row.error();
        if (!row.value())
            return success();
    }
}

void Statement::reset()
{
    sqlite3_reset(stmt_);
    bind_rc_ = SQLITE_OK;
}

std::string Statement::column_text(int col) const
{
    const auto* text = sqlite3_column_text(stmt_, col);
    const int size = sqlite3_column_bytes(stmt_, col);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)) : std::string();
}

std::span<const unsigned char> Statement::column_blob(int col) const
{
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
    const int size = sqlite3_column_bytes(stmt_, col);
    return data ? std::span<const unsigned char>(data, static_cast<std::size_t>(size))
                : std::span<const unsigned char>();
}

}  // namespace corvelle
