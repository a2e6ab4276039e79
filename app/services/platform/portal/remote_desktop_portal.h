// SPDX-License-Identifier: MIT
#pragma once

#include "services/platform/portal/desktop_portal.h"

#include <QString>

#include <chrono>

namespace corvelle {

// The calls Corvelle makes to the desktop portal's RemoteDesktop interface.
// The session ends when this object goes (see DesktopPortal). Every call
// waits at most callLimit; for one thread at a time, never the main thread.
class RemoteDesktopPortal {
public:
    using Clock = DesktopPortal::Clock;
    using Response = DesktopPortal::Response;
    using Answer = DesktopPortal::Answer;
    static constexpr auto callLimit = DesktopPortal::callLimit;

    RemoteDesktopPortal() : portal_(QStringLiteral("remote-desktop")) {}

    // Connects and finds a portal of our own user that offers RemoteDesktop;
    // false with the reason in error() otherwise.
    bool open();
    uint version() const { return portal_.version(); }

    // Listens for the session's end from here on.
    Answer createSession(Clock::time_point answerBy);
    static QString sessionHandle(const Answer& created);
    Answer selectKeyboard(const QString& session, const QString& restoreToken, Clock::time_point answerBy);
    Answer start(const QString& session, Clock::time_point answerBy);
    bool notifyKeycode(const QString& session, int keycode, bool pressed);
    // Tells the portal to drop the session; any answer is fine.
    void closeSession(const QString& session) { portal_.closeSession(session); }

    bool sessionClosed() const { return portal_.sessionClosed(); }
    // Ends a wait for an answer at once (from any thread): the object is going.
    void interrupt() { portal_.interrupt(); }

    const QString& error() const { return portal_.error(); }

private:
    DesktopPortal portal_;
};

}  // namespace corvelle
