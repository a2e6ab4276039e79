// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/records.h"
#include "util/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace corvelle {

// The daemon's one persistent store. A Database is used by one thread at a time:
// the shared one by the holder of the store lock, a thumbnail job's by that job.
class Database {
public:
    // Opens (creating when missing) the store at database_path(), in WAL mode,
    // with the schema and the nine slot rows.
    static Result<Database> open();
    static Result<Database> open_file(const std::string& path);

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    Result<std::vector<ClipboardSlotData>> get_all_slots();
    Status set_slot(std::int32_t slot_index, std::string_view content);
    // No row gives none; only a failure to prepare gives an error.
    Result<std::optional<ClipboardSlotData>> get_slot(std::int32_t slot_index);

    // full: every record with its thumbnail; compact: with the thumbnail's
    // revision instead, for clients that fetch thumbnails one at a time.
    enum class FileListForm { full, compact };

    Result<std::vector<FileReferenceData>> get_all_files(FileListForm form = FileListForm::full);
    // One file with its thumbnail; none when no entry has that id.
    Result<std::optional<FileReferenceData>> get_file(std::string_view id);
    // The list as JSON array text in either form. Kept between calls and
    // rebuilt only when the file table changed, through this connection or
    // another one, so a slot change does not encode every thumbnail again.
    Result<std::shared_ptr<const std::string>> get_all_files_json(FileListForm form = FileListForm::full);
    Status add_file(const FileReferenceData& file);  // the thumbnail is not stored
    Status remove_file(std::string_view id);
    Result<std::int32_t> get_next_sort_order();
    Status set_thumbnail(std::string_view id, std::span<const unsigned char> bytes);
    Result<bool> file_exists(std::string_view id);

    // Entry ids in list order, largest sort_order first.
    Result<std::vector<std::string>> get_file_ids();
    // Renumbers sort_order in one transaction so that `ids` (every entry, newest
    // first) becomes the list order: the first gets the largest value.
    Status set_file_order(const std::vector<std::string>& ids);

private:
    explicit Database(sqlite3* db) : db_(db) {}
    Status execute(const char* sql);
    Status initialise();
    Status add_thumbnail_revisions();
    Result<std::int64_t> data_version();
    void files_changed() { ++files_generation_; }

    sqlite3* db_ = nullptr;
    // Bumped by every write to the file table through this connection; SQLite's
    // data_version covers the writes of other connections (thumbnail jobs).
    std::uint64_t files_generation_ = 0;
    struct FilesJson {
        std::uint64_t generation = 0;
        std::int64_t data_version = -1;
        std::shared_ptr<const std::string> text;
    };
    FilesJson files_json_;
    FilesJson compact_files_json_;
};

}  // namespace corvelle
