// SPDX-License-Identifier: MIT
#include "services/files/inotify_descriptor.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace corvelle {

InotifyDescriptor::InotifyDescriptor() : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

InotifyDescriptor::~InotifyDescriptor()
{
    if (fd >= 0)
        ::close(fd);
}

void InotifyDescriptor::readNotices(const std::function<void(const inotify_event&)>& notice) const
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            notice(*event);
        }
    }
}

}  // namespace corvelle
