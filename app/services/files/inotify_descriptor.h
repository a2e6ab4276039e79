// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

struct inotify_event;

namespace corvelle {

// One inotify descriptor, shared with the calls under way on the file-system
// threads: a thread held by a dead file system may come back after the
// descriptor's owner is gone, and must then not add a watch to a descriptor
// number that now belongs to someone else.
struct InotifyDescriptor {
    InotifyDescriptor();
    ~InotifyDescriptor();
    InotifyDescriptor(const InotifyDescriptor&) = delete;
    InotifyDescriptor& operator=(const InotifyDescriptor&) = delete;

    // Hands every notice queued now to `notice`, without waiting for more.
    // Reading names no path, so it is safe on the main thread.
    void readNotices(const std::function<void(const inotify_event&)>& notice) const;

    const int fd;  // negative without inotify
};

}  // namespace corvelle
