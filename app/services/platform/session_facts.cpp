// SPDX-License-Identifier: MIT
#include "services/platform/session_facts.h"

#include "services/platform/wayland/wayland_connection.h"

#include <QStandardPaths>

#include <wayland-client.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

namespace corvelle {

namespace {

using Clock = std::chrono::steady_clock;
// The start waits for the compositor's first answer, before any window of
// ours: the Qt platform is chosen from it, and Qt's own Wayland connection
// waits for the same answer right after, without a limit. KWin may take
// seconds over a new client (wayland_connection::firstAnswerLimit); one
// that answers late is still the session's compositor, and taking it for
// none would leave the session without a clipboard, keys or panel.
constexpr auto answerLimit = wayland_connection::firstAnswerLimit;

QString environment(const char* name)
{
    return qEnvironmentVariable(name);
}

// The socket file and whoever listens on it must both be ours: another
// user's listener would see every key we type and every text we copy.
std::optional<QString> notOursReason(int fd, const QString& path)
{
    struct stat st {};
    if (!path.isEmpty() && ::stat(path.toLocal8Bit().constData(), &st) == 0 && st.st_uid != ::getuid())
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(st.st_uid);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return QStringLiteral("cannot tell who serves %1").arg(path);
    if (peer.uid != ::getuid())
        return QStringLiteral("%1 is served by another user's program (uid %2)").arg(path).arg(peer.uid);
    return std::nullopt;
}

QString waylandSocketPath(const QString& display)
{
    if (display.startsWith(QLatin1Char('/')))
        return display;
    return environment("XDG_RUNTIME_DIR") + QLatin1Char('/') + display;
}

struct Registry {
    QSet<QString>* globals;
    static void added(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t)
    {
        static_cast<Registry*>(data)->globals->insert(QString::fromLatin1(interface));
    }
    static void removed(void*, wl_registry*, std::uint32_t) {}
};

void onSyncDone(void* data, wl_callback*, std::uint32_t)
{
    *static_cast<bool*>(data) = true;
}

// Dispatches until the sync answers or the time is up; false when it did not.
bool dispatchUntil(wl_display* display, const bool& done, Clock::time_point deadline)
{
    while (!done) {
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        if (done) {
            wl_display_cancel_read(display);
            break;
        }
        wl_display_flush(display);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        if (left <= 0 || ::poll(&fd, 1, int(left)) <= 0) {
            wl_display_cancel_read(display);
            return false;
        }
        if (wl_display_read_events(display) != 0 || wl_display_dispatch_pending(display) < 0)
            return false;
    }
    return true;
}

void gatherWayland(SessionFacts& facts)
{
    if (facts.waylandDisplay.isEmpty())
        return;
    const QString path = waylandSocketPath(facts.waylandDisplay);
    wl_display* display = wl_display_connect(facts.waylandDisplay.toLocal8Bit().constData());
    if (!display) {
        facts.waylandError = QStringLiteral("no Wayland compositor answers on %1").arg(path);
        return;
    }
    if (const auto reason = notOursReason(wl_display_get_fd(display), path)) {
        facts.waylandError = *reason;
        wl_display_disconnect(display);
        return;
    }
    static const wl_registry_listener listener{&Registry::added, &Registry::removed};
    static const wl_callback_listener syncListener{&onSyncDone};
    Registry registry{&facts.waylandGlobals};
    wl_registry* handle = wl_display_get_registry(display);
    wl_registry_add_listener(handle, &listener, &registry);
    bool done = false;
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &syncListener, &done);
    if (dispatchUntil(display, done, Clock::now() + answerLimit)) {
        facts.waylandConnected = true;
    } else {
        facts.waylandError = QStringLiteral("the Wayland compositor on %1 does not answer").arg(path);
        facts.waylandGlobals.clear();
    }
    wl_callback_destroy(sync);
    wl_registry_destroy(handle);
    wl_display_disconnect(display);
}

void gatherSway(SessionFacts& facts)
{
    if (facts.swaySocket.isEmpty())
        return;
    const QByteArray path = facts.swaySocket.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof address.sun_path) {
        facts.swaySocketProblem = QStringLiteral("SWAYSOCK is too long a path");
        return;
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A local socket connects at once or not at all: no time limit needed.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        facts.swaySocketProblem = QStringLiteral("sway does not answer on %1").arg(facts.swaySocket);
    } else if (const auto reason = notOursReason(fd, facts.swaySocket)) {
        facts.swaySocketProblem = *reason;
    } else {
        facts.swaySocketOurs = true;
    }
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

SessionFacts SessionFacts::gather()
{
    SessionFacts facts;
    facts.sessionType = environment("XDG_SESSION_TYPE");
    facts.currentDesktop = environment("XDG_CURRENT_DESKTOP");
    facts.x11Display = environment("DISPLAY");
    facts.waylandDisplay = environment("WAYLAND_DISPLAY");
    facts.swaySocket = environment("SWAYSOCK");
    facts.hasWtype = !QStandardPaths::findExecutable(QStringLiteral("wtype")).isEmpty();
    gatherWayland(facts);
    gatherSway(facts);
    return facts;
}

}  // namespace corvelle
