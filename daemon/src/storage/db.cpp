// SPDX-License-Identifier: MIT
#include "storage/db.h"

#include "storage/paths.h"
#include "storage/statement.h"
#include "util/base64.h"
#include "util/revision.h"

#include <boost/json/serialize.hpp>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace corvelle {

namespace {

constexpr const char* schema[] = {
    "PRAGMA journal_mode=WAL;",
    "PRAGMA foreign_keys=ON;",
    "CREATE TABLE IF NOT EXISTS clipboard_slots ("
    " slot_index INTEGER PRIMARY KEY CHECK(slot_index BETWEEN 1 AND 9),"
    " content TEXT NOT NULL DEFAULT '',"
    " updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')));",
    "CREATE TABLE IF NOT EXISTS file_references ("
    " id TEXT PRIMARY KEY,"
    " file_path TEXT NOT NULL,"
    " file_name TEXT NOT NULL,"
    " file_size INTEGER,"
    " file_type TEXT,"
    " is_image INTEGER NOT NULL DEFAULT 0,"
    " thumbnail BLOB,"
    " sort_order INTEGER NOT NULL,"
    " added_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')));",
    "CREATE TABLE IF NOT EXISTS preferences ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL);",
};

constexpr const char* slot_columns = "SELECT slot_index, content, updated_at FROM clipboard_slots";

Error os_error(int err) { return Error{std::strerror(err)}; }

// A folder made by an older version or by hand may be open to others: ours
// becomes private; one of another user is left as it is.
Status make_private(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return os_error(errno);
    struct stat info{};
    int err = fstat(fd, &info) == 0 ? 0 : errno;
    if (err == 0 && info.st_uid == geteuid() && (info.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)
        err = errno;
    ::close(fd);
    if (err != 0)
        return os_error(err);
    return success();
}

// Slots can hold secrets: the folder is private to the user, and the database
// file exists with mode 0600 before SQLite first opens it (its WAL companions
// take the same mode).
Status prepare_location(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec)
        return Error{ec.message()};
    if (mkdir(folder.c_str(), 0700) != 0) {
        if (errno != EEXIST)
            return os_error(errno);
        if (auto tightened = make_private(folder); !tightened)
            return tightened;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    return success();
}

const char* type_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
    }
}

// Reads columns with the types the schema promises; anything else fails the
// whole read instead of being silently converted.
class RowReader {
public:
    explicit RowReader(const Statement& s) : s_(s) {}

    std::string text(int col) { return expect(col, SQLITE_TEXT) ? s_.column_text(col) : std::string(); }
    std::int64_t integer(int col) { return expect(col, SQLITE_INTEGER) ? s_.column_int(col) : 0; }
    std::int32_t int32(int col)
    {
        const std::int64_t v = integer(col);
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            fail("Integer " + std::to_string(v) + " out of range at index: " + std::to_string(col));
        return static_cast<std::int32_t>(v);
    }
    std::optional<std::int64_t> optional_integer(int col)
    {
        if (s_.column_type(col) == SQLITE_NULL)
            return std::nullopt;
        return integer(col);
    }
    std::optional<std::string> optional_text(int col)
    {
        if (s_.column_type(col) == SQLITE_NULL)
            return std::nullopt;
        return text(col);
    }
    std::optional<std::string> optional_base64(int col)
    {
        if (s_.column_type(col) == SQLITE_NULL)
            return std::nullopt;
        if (!expect(col, SQLITE_BLOB))
            return std::nullopt;
        return base64_encode(s_.column_blob(col));
    }
    std::string revision(int col) { return expect(col, SQLITE_BLOB) ? revision_of(s_.column_blob(col)) : std::string(); }

    const std::optional<Error>& error() const { return error_; }

private:
    bool expect(int col, int type)
    {
        const int actual = s_.column_type(col);
        if (actual == type)
            return true;
        fail(std::string("Invalid column type ") + type_name(actual) + " at index: " + std::to_string(col));
        return false;
    }
    void fail(std::string message)
    {
        if (!error_)
            error_ = Error{std::move(message)};
    }

    const Statement& s_;
    std::optional<Error> error_;
};

ClipboardSlotData read_slot(RowReader& r)
{
    ClipboardSlotData slot;
    slot.slot_index = r.int32(0);
    slot.content = r.text(1);
    slot.updated_at = r.text(2);
    return slot;
}

// Every row of a query, each read by `read`; the first failure, of the query
// or of a column's type, fails the whole list.
template <class Record, class Read>
Result<std::vector<Record>> read_rows(Result<Statement> s, Read read)
{
    if (!s)
        return s.error();
    std::vector<Record> records;
    for (;;) {
        auto row = s.value().step();
        if (!row)
            return row.error();
        if (!row.value())
            return records;
        RowReader r(s.value());
        records.push_back(read(r));
        if (r.error())
            return *r.error();
    }
}

}  // namespace

Result<Database> Database::open()
{
    auto path = database_path();
    if (!path)
        return path.error();
    return open_file(path.value());
}

Result<Database> Database::open_file(const std::string& path)
{
    if (auto ready = prepare_location(path); !ready)
        return ready.error();

    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    Database db(handle);  // owns the handle even when opening failed
    if (rc != SQLITE_OK)
        return Error{handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)};
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, 5000);
    if (auto ready = db.initialise(); !ready)
        return ready.error();
    return db;
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      files_generation_(other.files_generation_),
      files_json_(std::move(other.files_json_)),
      compact_files_json_(std::move(other.compact_files_json_))
{
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        files_generation_ = other.files_generation_;
        files_json_ = std::move(other.files_json_);
        compact_files_json_ = std::move(other.compact_files_json_);
    }
    return *this;
}

Database::~Database() { sqlite3_close_v2(db_); }

Status Database::execute(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        Error e{message ? message : sqlite3_errmsg(db_)};
        sqlite3_free(message);
        return e;
    }
    return success();
}

Status Database::initialise()
{
    for (const char* sql : schema) {
        if (auto done = execute(sql); !done)
            return done;
    }
    if (auto done = add_thumbnail_revisions(); !done)
        return done;
    for (std::int32_t slot = 1; slot <= 9; ++slot) {
        auto insert = Statement::prepare(db_, "INSERT OR IGNORE INTO clipboard_slots (slot_index, content) VALUES (?1, '')");
        if (!insert)
            return insert.error();
        if (auto done = insert.value().bind(1, std::int64_t{slot}).run(); !done)
            return done;
    }
    return success();
}

// The compact state names each thumbnail's version; kept beside the bytes so
// a state need not read and hash every thumbnail. Stores made before the
// column existed, or thumbnails written by an older daemon, get theirs here.
Status Database::add_thumbnail_revisions()
{
    auto column = Statement::prepare(
        db_, "SELECT COUNT(*) FROM pragma_table_info('file_references') WHERE name = 'thumbnail_rev'");
    if (!column)
        return column.error();
    auto found = column.value().step();
    if (!found)
        return found.error();
    if (column.value().column_int(0) == 0) {
        if (auto added = execute("ALTER TABLE file_references ADD COLUMN thumbnail_rev TEXT;"); !added)
            return added;
    }
    if (auto indexed = execute("CREATE INDEX IF NOT EXISTS file_list ON file_references (sort_order DESC, id, "
                               "file_path, file_name, file_size, file_type, is_image, added_at, thumbnail_rev);");
        !indexed)
        return indexed;
    auto missing = read_rows<std::pair<std::string, std::string>>(
        Statement::prepare(db_, "SELECT id, thumbnail FROM file_references "
                                "WHERE thumbnail IS NOT NULL AND thumbnail_rev IS NULL"),
        [](RowReader& r) {
            std::string id = r.text(0);
            return std::pair{std::move(id), r.revision(1)};
        });
    if (!missing)
        return missing.error();
    for (const auto& [id, revision] : missing.value()) {
        auto update = Statement::prepare(db_, "UPDATE file_references SET thumbnail_rev = ?1 WHERE id = ?2");
        if (!update)
            return update.error();
        if (auto done = update.value().bind(1, revision).bind(2, id).run(); !done)
            return done;
    }
    return success();
}

Result<std::vector<ClipboardSlotData>> Database::get_all_slots()
{
    return read_rows<ClipboardSlotData>(Statement::prepare(db_, std::string(slot_columns) + " ORDER BY slot_index"),
                                        read_slot);
}

Status Database::set_slot(std::int32_t slot_index, std::string_view content)
{
    auto s = Statement::prepare(db_,
        "UPDATE clipboard_slots SET content = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
        "WHERE slot_index = ?2");
    if (!s)
        return s.error();
    return s.value().bind(1, content).bind(2, std::int64_t{slot_index}).run();
}

Result<std::optional<ClipboardSlotData>> Database::get_slot(std::int32_t slot_index)
{
    auto s = Statement::prepare(db_, std::string(slot_columns) + " WHERE slot_index = ?1");
    if (!s)
        return s.error();
    auto row = s.value().bind(1, std::int64_t{slot_index}).step();
    if (!row || !row.value())
        return std::optional<ClipboardSlotData>();
    RowReader r(s.value());
    ClipboardSlotData slot = read_slot(r);
    if (r.error())
        return std::optional<ClipboardSlotData>();
    return std::optional<ClipboardSlotData>(std::move(slot));
}

namespace {

// The compact list reads none of the thumbnails: every column it needs is in
// the index below, so SQLite never walks a thumbnail's overflow pages.
constexpr const char* full_file_columns =
    "SELECT id, file_path, file_name, file_size, file_type, is_image, sort_order, added_at, thumbnail "
    "FROM file_references ";
constexpr const char* compact_file_columns =
    "SELECT id, file_path, file_name, file_size, file_type, is_image, sort_order, added_at, thumbnail_rev "
    "FROM file_references ";

FileReferenceData read_file(RowReader& r, Database::FileListForm form)
{
    FileReferenceData f;
    f.id = r.text(0);
    f.file_path = r.text(1);
    f.file_name = r.text(2);
    f.file_size = r.optional_integer(3);
    f.file_type = r.optional_text(4);
    f.is_image = r.integer(5) != 0;
    f.sort_order = r.int32(6);
    f.added_at = r.text(7);
    if (form == Database::FileListForm::full)
        f.thumbnail = r.optional_base64(8);
    else
        f.thumbnail_rev = r.optional_text(8);
    return f;
}

const char* file_columns(Database::FileListForm form)
{
    return form == Database::FileListForm::full ? full_file_columns : compact_file_columns;
}

}  // namespace

Result<std::vector<FileReferenceData>> Database::get_all_files(FileListForm form)
{
    return read_rows<FileReferenceData>(
        Statement::prepare(db_, std::string(file_columns(form)) + "ORDER BY sort_order DESC"),
        [form](RowReader& r) { return read_file(r, form); });
}

Result<std::optional<FileReferenceData>> Database::get_file(std::string_view id)
{
    auto s = Statement::prepare(db_, std::string(file_columns(FileListForm::full)) + "WHERE id = ?1");
    if (!s)
        return s.error();
    auto row = s.value().bind(1, id).step();
    if (!row)
        return row.error();
    if (!row.value())
        return std::optional<FileReferenceData>();
    RowReader r(s.value());
    FileReferenceData file = read_file(r, FileListForm::full);
    if (r.error())
        return *r.error();
    return std::optional<FileReferenceData>(std::move(file));
}

Result<std::shared_ptr<const std::string>> Database::get_all_files_json(FileListForm form)
{
    auto version = data_version();
    if (!version)
        return version.error();
    FilesJson& kept = form == FileListForm::full ? files_json_ : compact_files_json_;
    if (kept.text && kept.generation == files_generation_ && kept.data_version == version.value())
        return kept.text;
    auto files = get_all_files(form);
    if (!files)
        return files.error();
    const auto json = form == FileListForm::full ? to_json(files.value()) : to_compact_json(files.value());
    kept = {files_generation_, version.value(), std::make_shared<const std::string>(boost::json::serialize(json))};
    return kept.text;
}

Result<std::int64_t> Database::data_version()
{
    auto s = Statement::prepare(db_, "PRAGMA data_version");
    if (!s)
        return s.error();
    auto row = s.value().step();
    if (!row)
        return row.error();
    return row.value() ? s.value().column_int(0) : std::int64_t{0};
}

Status Database::add_file(const FileReferenceData& file)
{
    auto s = Statement::prepare(db_,
        "INSERT INTO file_references (id, file_path, file_name, file_size, file_type, is_image, sort_order, added_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!s)
        return s.error();
    Statement& st = s.value();
    st.bind(1, file.id).bind(2, file.file_path).bind(3, file.file_name);
    file.file_size ? st.bind(4, *file.file_size) : st.bind_null(4);
    file.file_type ? st.bind(5, *file.file_type) : st.bind_null(5);
    st.bind(6, std::int64_t{file.is_image ? 1 : 0}).bind(7, std::int64_t{file.sort_order}).bind(8, file.added_at);
    files_changed();
    return st.run();
}

Status Database::remove_file(std::string_view id)
{
    auto s = Statement::prepare(db_, "DELETE FROM file_references WHERE id = ?1");
    if (!s)
        return s.error();
    files_changed();
    return s.value().bind(1, id).run();
}

Result<std::int32_t> Database::get_next_sort_order()
{
    auto s = Statement::prepare(db_, "SELECT MAX(sort_order) FROM file_references");
    if (!s)
        return s.error();
    auto row = s.value().step();
    if (!row)
        return row.error();
    if (!row.value() || s.value().column_type(0) == SQLITE_NULL)
        return std::int32_t{1};
    RowReader r(s.value());
    const std::int32_t max = r.int32(0);
    if (r.error())
        return *r.error();
    if (max == std::numeric_limits<std::int32_t>::max())
        return Error{"sort order exhausted"};
    return max + 1;
}

Status Database::set_thumbnail(std::string_view id, std::span<const unsigned char> bytes)
{
    auto s = Statement::prepare(db_, "UPDATE file_references SET thumbnail = ?1, thumbnail_rev = ?3 WHERE id = ?2");
    if (!s)
        return s.error();
    files_changed();
    return s.value().bind_blob(1, bytes).bind(2, id).bind(3, revision_of(bytes)).run();
}

Result<bool> Database::file_exists(std::string_view id)
{
    auto s = Statement::prepare(db_, "SELECT COUNT(*) FROM file_references WHERE id = ?1");
    if (!s)
        return s.error();
    auto row = s.value().bind(1, id).step();
    if (!row)
        return row.error();
    return row.value() && s.value().column_int(0) > 0;
}

Result<std::vector<std::string>> Database::get_file_ids()
{
    return read_rows<std::string>(Statement::prepare(db_, "SELECT id FROM file_references ORDER BY sort_order DESC"),
                                  [](RowReader& r) { return r.text(0); });
}

Status Database::set_file_order(const std::vector<std::string>& ids)
{
    files_changed();
    if (auto begun = execute("BEGIN IMMEDIATE;"); !begun)
        return begun;
    auto update = Statement::prepare(db_, "UPDATE file_references SET sort_order = ?1 WHERE id = ?2");
    Status outcome = update ? success() : Status(update.error());
    for (std::size_t i = 0; outcome && i < ids.size(); ++i) {
        outcome = update.value().bind(1, static_cast<std::int64_t>(ids.size() - i)).bind(2, ids[i]).run();
        update.value().reset();
    }
    if (!outcome) {
        (void)execute("ROLLBACK;");
        return outcome;
    }
    return execute("COMMIT;");
}

}  // namespace corvelle
