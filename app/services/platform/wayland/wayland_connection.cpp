// SPDX-License-Identifier: MIT
#include "services/platform/wayland/wayland_connection.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvelle::wayland_connection {

namespace {

// Where the display WAYLAND_DISPLAY names listens, or empty with `error` set.
std::string socketPath(std::string& error)
{
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) {
        error = "No Wayland display: WAYLAND_DISPLAY is not set";
        return {};
    }
    if (display[0] == '/')
        return display;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        error = "XDG_RUNTIME_DIR is not set: the Wayland display cannot be found";
        return {};
    }
    return std::string(runtime) + "/" + display;
}

// A connected socket to a server of our own uid; -1 with `error` set.
int connectToOwnServer(const std::string& path, std::string& error)
{
    struct stat info {};
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) {
        error = "The Wayland socket path is too long: " + path;
        return -1;
    }
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        error = "No Wayland display at " + path;
        return -1;
    }
    if (info.st_uid != ::getuid()) {
        error = "The Wayland socket " + path + " belongs to another user";
        return -1;
    }
    // Non-blocking: a server that does not accept makes connect fail at
    // once rather than wait; libwayland reads and writes without blocking.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ucred peer{};
    socklen_t peerSize = sizeof(peer);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        error = "Cannot connect to the Wayland display " + path + ": " + std::strerror(errno);
    else if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::getuid())
        error = "The Wayland display " + path + " is served by another user";
    if (error.empty())
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

void onDone(void* data, wl_callback*, std::uint32_t)
{
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener doneListener = {onDone};

}  // namespace

int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

wl_display* connectToOwnDisplay(std::string& error)
{
    const std::string path = socketPath(error);
    const int fd = path.empty() ? -1 : connectToOwnServer(path, error);
    if (fd < 0)
        return nullptr;
    wl_display* display = wl_display_connect_to_fd(fd);
    if (!display) {
        ::close(fd);
        error = "Cannot start a Wayland connection to " + path;
    }
    return display;
}

std::string errorOf(wl_display* display)
{
    const int code = wl_display_get_error(display);
    if (code != EPROTO)
        return std::string("the Wayland connection failed: ") + std::strerror(code);
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t protocolCode = wl_display_get_protocol_error(display, &interface, &id);
    return "the compositor ended the connection (protocol error " + std::to_string(protocolCode) + " on " +
           (interface ? interface->name : "an unknown object") + ")";
}

bool flush(wl_display* display, Clock::time_point deadline, std::string& error)
{
    while (wl_display_flush(display) < 0) {
        pollfd writable{wl_display_get_fd(display), POLLOUT, 0};
        if (errno != EAGAIN || ::poll(&writable, 1, msUntil(deadline)) <= 0) {
            error = errno == EAGAIN || Clock::now() >= deadline ? "the compositor did not take our requests in time"
                                                                : errorOf(display);
            return false;
        }
    }
    return true;
}

bool roundTrip(wl_display* display, Clock::time_point deadline, std::string& error)
{
    bool done = false;
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &doneListener, &done);
    bool ok = flush(display, deadline, error);
    while (ok && !done) {
        if (wl_display_prepare_read(display) != 0) {
            ok = wl_display_dispatch_pending(display) >= 0;
            continue;
        }
        pollfd readable{wl_display_get_fd(display), POLLIN, 0};
        if (::poll(&readable, 1, msUntil(deadline)) <= 0) {
            wl_display_cancel_read(display);
            error = "the compositor did not answer in time";
            wl_callback_destroy(sync);
            return false;
        }
        ok = wl_display_read_events(display) >= 0 && wl_display_dispatch_pending(display) >= 0;
    }
    if (!ok && error.empty())
        error = errorOf(display);
    wl_callback_destroy(sync);
    return ok;
}

bool dispatchWithoutWaiting(wl_display* display)
{
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0)
            return false;
    }
    pollfd readable{wl_display_get_fd(display), POLLIN, 0};
    if (::poll(&readable, 1, 0) > 0) {
        if (wl_display_read_events(display) < 0)
            return false;
    } else {
        wl_display_cancel_read(display);
    }
    return wl_display_dispatch_pending(display) >= 0;
}

}  // namespace corvelle::wayland_connection
