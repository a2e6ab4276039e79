// SPDX-License-Identifier: MIT
#pragma once

#include <QSet>
#include <QString>

namespace corvelle {

// What the session offers, gathered once at start from the environment,
// the sockets it names and the Wayland globals it announces. Never a guess
// from one variable alone: a session with WAYLAND_DISPLAY set may still be
// one whose compositor we cannot reach.
struct SessionFacts {
    QString sessionType;     // XDG_SESSION_TYPE
    QString currentDesktop;  // XDG_CURRENT_DESKTOP
    QString x11Display;      // DISPLAY
    QString waylandDisplay;  // WAYLAND_DISPLAY

    // Set when a Wayland compositor answered and announced its globals.
    bool waylandConnected = false;
    QString waylandError;
    QSet<QString> waylandGlobals;

    // SWAYSOCK, and whether it is a socket of ours that sway answers on.
    QString swaySocket;
    bool swaySocketOurs = false;
    QString swaySocketProblem;

    bool hasWtype = false;

    bool isWayland() const { return waylandConnected; }
    bool isSway() const { return swaySocketOurs; }
    bool hasGlobal(const char* name) const { return waylandGlobals.contains(QString::fromLatin1(name)); }

    static SessionFacts gather();
};

}  // namespace corvelle
