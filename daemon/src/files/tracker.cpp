// SPDX-License-Identifier: MIT
#include "files/tracker.h"

#include "files/file_names.h"
#include "util/uuid.h"

#include "corvelle/stageable_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace corvelle {

std::string utc_timestamp_now()
{
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const std::time_t seconds = system_clock::to_time_t(time_point_cast<std::chrono::seconds>(now));
    auto millis = (now.time_since_epoch() % 1000).count();
    std::time_t whole = seconds;
    if (millis < 0) {  // before 1970: the sub-second part still counts up from the second below
        millis += 1000;
        whole -= 1;
    }
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return text;
}

namespace FileTracker {

Result<std::vector<FileReferenceData>> list(Database& db) { return db.get_all_files(); }

Result<std::shared_ptr<const std::string>> list_json(Database& db) { return db.get_all_files_json(); }

Result<struct stat> look_up(const std::string& path)
{
    struct stat info{};
    if (!read_metadata(path, info))
        return Error{"File not found: " + path};
    // Looked up again for the size, as the file may have changed in between.
    if (!read_metadata(path, info))
        return Error{std::strerror(errno)};
    if (const Stageable verdict = stageable(path, info); verdict != Stageable::yes)
        return Error{stageable_refusal(verdict, path)};
    return info;
}

Result<FileReferenceData> add(Database& db, const std::string& path, const struct stat& info)
{
    const auto component = last_component(path);
    const std::string name = (component && is_valid_utf8(*component)) ? std::string(*component) : "unknown";

    const std::string extension = lower_extension(name);
    auto sort_order = db.get_next_sort_order();
    if (!sort_order)
        return sort_order.error();

    FileReferenceData entry;
    entry.id = new_uuid_v4();
    entry.file_path = path;
    entry.file_name = name;
    entry.file_size = static_cast<std::int64_t>(info.st_size);
    if (!extension.empty())
        entry.file_type = extension;
    entry.is_image = is_image_extension(extension);
    entry.sort_order = sort_order.value();
    entry.added_at = utc_timestamp_now();

    if (auto stored = db.add_file(entry); !stored)
        return stored.error();
    return entry;
}

Status remove(Database& db, const std::string& id)
{
    auto exists = db.file_exists(id);
    if (!exists)
        return exists.error();
    if (!exists.value())
        return Error{"File reference not found: " + id};
    return db.remove_file(id);
}

bool check_file_exists(const std::string& path)
{
    struct stat info{};
    return read_metadata(path, info);
}

bool read_metadata(const std::string& path, struct stat& info)
{
    if (path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return false;
    }
    return ::stat(path.c_str(), &info) == 0;
}

Result<bool> reorder(Database& db, std::int32_t from_index, std::int32_t to_index)
{
    auto listed = db.get_file_ids();
    if (!listed)
        return listed.error();
    std::vector<std::string>& ids = listed.value();

    const auto count = static_cast<std::int64_t>(ids.size());
    if (from_index < 0 || to_index < 0 || from_index >= count || to_index >= count)
        return Error{"Index out of range"};
    if (from_index == to_index)
        return false;
    std::string moved = std::move(ids[from_index]);
    ids.erase(ids.begin() + from_index);
    ids.insert(ids.begin() + to_index, std::move(moved));
    if (auto renumbered = db.set_file_order(ids); !renumbered)
        return renumbered.error();
    return true;
}

}  // namespace FileTracker

}  // namespace corvelle
