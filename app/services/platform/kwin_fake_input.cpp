#include "services/platform/kwin_fake_input.h"

#include "fake-input-client-protocol.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvelle {

namespace {

using Clock = KwinFakeInput::Clock;

// keyboard_key came with version 4 (KWin 5.27).
constexpr std::uint32_t keysVersion = 4;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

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

// A connected socket to a server of our own uid: the socket file is ours,
// and so is the process that accepted, so no other user's program can
// pose as the compositor and learn the keys we type. -1 with `error` set.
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

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    static_cast<KwinFakeInput*>(data)->announce(registry, name, interface, version);
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

void onDone(void* data, wl_callback*, std::uint32_t)
{
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener doneListener = {onDone};

// What went wrong with the connection, in words.
std::string connectionError(wl_display* display)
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

}  // namespace

KwinFakeInput::KwinFakeInput(wl_display* display) : display_(display) {}

KwinFakeInput::~KwinFakeInput()
{
    if (fakeInput_)
        org_kde_kwin_fake_input_destroy(fakeInput_);
    if (registry_)
        wl_registry_destroy(registry_);
    // Closing the connection is enough for KWin to drop what we made.
    wl_display_disconnect(display_);
}

std::unique_ptr<KwinFakeInput> KwinFakeInput::connect(const std::string& application, const std::string& reason,
                                                      Clock::time_point deadline, std::string& error)
{
    const std::string path = socketPath(error);
    const int fd = path.empty() ? -1 : connectToOwnServer(path, error);
    if (fd < 0)
        return nullptr;
    wl_display* display = wl_display_connect_to_fd(fd);
    if (!display) {
        ::close(fd);
        error = "Cannot start a Wayland connection to " + path;
        return nullptr;
    }
    std::unique_ptr<KwinFakeInput> input(new KwinFakeInput(display));
    input->registry_ = wl_display_get_registry(display);
    wl_registry_add_listener(input->registry_, &registryListener, input.get());
    if (!input->roundTrip(deadline, error))
        return nullptr;
    // KWin announces the global only to the programs it lets type: one
    // whose installed desktop file lists org_kde_kwin_fake_input in
    // X-KDE-Wayland-Interfaces. Anything else never sees it.
    if (!input->fakeInput_) {
        error = "The compositor does not let this program type keys: it offers no org_kde_kwin_fake_input "
                "(KWin offers it only to programs whose installed desktop file lists it in "
                "X-KDE-Wayland-Interfaces)";
        return nullptr;
    }
    if (input->fakeInputVersion_ < keysVersion) {
        error = "The compositor's fake input (version " + std::to_string(input->fakeInputVersion_) +
                ") cannot type keys: version 4 (KWin 5.27) is needed";
        return nullptr;
    }
    org_kde_kwin_fake_input_authenticate(input->fakeInput_, application.c_str(), reason.c_str());
    if (!input->roundTrip(deadline, error))
        return nullptr;
    return input;
}

void KwinFakeInput::announce(wl_registry* registry, std::uint32_t name, const char* interface,
                             std::uint32_t version)
{
    if (fakeInput_ || std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0)
        return;
    fakeInputVersion_ = std::min(version, keysVersion);
    fakeInput_ = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, fakeInputVersion_));
}

bool KwinFakeInput::send(const std::vector<KeyEvent>& keys, Clock::time_point deadline, std::string& error)
{
    for (const KeyEvent& key : keys)
        org_kde_kwin_fake_input_keyboard_key(fakeInput_, key.evdevCode, key.pressed ? 1 : 0);
    return roundTrip(deadline, error);
}

bool KwinFakeInput::click(double x, double y, Clock::time_point deadline, std::string& error)
{
    org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput_, wl_fixed_from_double(x), wl_fixed_from_double(y));
    org_kde_kwin_fake_input_button(fakeInput_, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    org_kde_kwin_fake_input_button(fakeInput_, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    return roundTrip(deadline, error);
}

bool KwinFakeInput::flush(Clock::time_point deadline, std::string& error)
{
    while (wl_display_flush(display_) < 0) {
        pollfd writable{wl_display_get_fd(display_), POLLOUT, 0};
        if (errno != EAGAIN || ::poll(&writable, 1, remainingMs(deadline)) <= 0) {
            error = errno == EAGAIN || Clock::now() >= deadline ? "the compositor did not take our requests in time"
                                                                : connectionError(display_);
            return false;
        }
    }
    return true;
}

// wl_display_roundtrip without its unbounded wait: a sync, then events read
// until its answer or the deadline.
bool KwinFakeInput::roundTrip(Clock::time_point deadline, std::string& error)
{
    bool done = false;
    wl_callback* sync = wl_display_sync(display_);
    wl_callback_add_listener(sync, &doneListener, &done);
    bool ok = flush(deadline, error);
    while (ok && !done) {
        if (wl_display_prepare_read(display_) != 0) {
            ok = wl_display_dispatch_pending(display_) >= 0;
            continue;
        }
        pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
        if (::poll(&readable, 1, remainingMs(deadline)) <= 0) {
            wl_display_cancel_read(display_);
            error = "the compositor did not answer in time";
            wl_callback_destroy(sync);
            return false;
        }
        ok = wl_display_read_events(display_) >= 0 && wl_display_dispatch_pending(display_) >= 0;
    }
    if (!ok && error.empty())
        error = connectionError(display_);
    wl_callback_destroy(sync);
    return ok;
}

}  // namespace corvelle
