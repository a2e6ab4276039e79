// SPDX-License-Identifier: MIT
#pragma once

#include "util/result.h"

#include <string>

namespace corvelle {

// The folder for the files this daemon hands to tools: made with mkdtemp
// (mode 0700) under TMPDIR, so another user of a shared /tmp can neither read
// the names inside nor plant links among them. Named
// "corvelle-<pid>-XXXXXX" and kept locked while we run, so that the next
// daemon can tell ours from one that is still in use. Removed when destroyed.
class PrivateTempFolder {
public:
    // Removes the folders that daemons which are gone left behind (a kill -9,
    // a crash), then makes ours.
    static Result<PrivateTempFolder> create();

    PrivateTempFolder(PrivateTempFolder&& other) noexcept;
    PrivateTempFolder& operator=(PrivateTempFolder&&) = delete;
    ~PrivateTempFolder();

    const std::string& path() const { return path_; }

private:
    PrivateTempFolder(std::string path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}

    std::string path_;
    int lock_fd_ = -1;
};

}  // namespace corvelle
