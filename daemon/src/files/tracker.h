// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/records.h"
#include "storage/db.h"
#include "util/result.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvelle {

// Operations on staged files in the store it is handed. The files themselves
// are never opened, copied or moved. Keeps no state of its own.
namespace FileTracker {

Result<std::vector<FileReferenceData>> list(Database& db);
// The same list as JSON array text, cached by the store between changes.
Result<std::shared_ptr<const std::string>> list_json(Database& db);
// The file-system half of an addition: the metadata of the file at `path`,
// when it is a regular file or a folder that can be read (anything else is
// refused with its reason). May block for as long as the file system does.
Result<struct stat> look_up(const std::string& path);
// Records the file at `path` (stored unchanged), as `look_up` found it, as the
// newest entry. All checks come before the one insert, so a failure never
// leaves a partial entry.
Result<FileReferenceData> add(Database& db, const std::string& path, const struct stat& info);
Status remove(Database& db, const std::string& id);
// Whether the path's metadata can be read, following symbolic links.
bool check_file_exists(const std::string& path);

// stat() for a path that came from a client: a path with a NUL byte names no
// file (the system call would silently read only the part before it).
bool read_metadata(const std::string& path, struct stat& info);
// Moves the entry at one position of the list (newest first) to another;
// false when the two positions are the same and nothing moved.
Result<bool> reorder(Database& db, std::int32_t from_index, std::int32_t to_index);

}  // namespace FileTracker

// UTC now as YYYY-MM-DDTHH:MM:SS.mmmZ, milliseconds cut, not rounded.
std::string utc_timestamp_now();

}  // namespace corvelle
