// SPDX-License-Identifier: MIT
#pragma once

#include "corvelle/port_setting.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvelle {

// Makes sure one corvelle-daemon runs when the application starts, and
// otherwise leaves the daemon alone: it is never stopped, signalled or
// restarted from here. Reports only by printed lines.
class DaemonLifecycleManager {
public:
    static constexpr const char* daemonName = "corvelle-daemon";

    // Where to look; tests point these at private folders.
    struct Places {
        QString applicationFolder;          // the folder of the running binary
        QString homeFolder;                 // for a developer's working copy
        std::optional<QString> dataFolder;  // <data>, when known
        QString processCheckTool = QStringLiteral("/usr/bin/pgrep");
        quint16 port = default_port;  // the port our connector uses
        // The session's clipboard is reached through X selections (as on
        // GNOME): the daemon's copy tool must not take the Wayland one.
        bool clipboardThroughX11 = false;
    };

    static Places defaultPlaces();

    explicit DaemonLifecycleManager(Places places = defaultPlaces());

    // A process of ours named exactly corvelle-daemon, started for our port,
    // exists. False when the check tool cannot run or does not answer within
    // its time limit.
    bool isDaemonRunning() const;

    // Launches the first executable candidate unless a daemon runs, and
    // reports it started only once it listens on our port or has kept
    // running for a second.
    void startDaemon();

    // The paths tried, in order (the next to the binary and installed copies
    // only when they exist).
    QStringList candidatePaths() const;

    // What the child gets: the log filter plus only what the copy tools need
    // to reach the session and what names the daemon's port and data folder.
    static QProcessEnvironment launchEnvironment(const QProcessEnvironment& from, bool clipboardThroughX11);

    // <data>/Corvelle/logs/daemon.log when the data folder is known.
    std::optional<QString> logFilePath() const;

    std::optional<qint64> daemonProcess() const { return daemonProcess_; }

private:
    // Opens (creating it 0600 when missing) the log for appending; false
    // when it cannot be written, so the child keeps our own output.
    bool prepareLogFile(const QString& path) const;
    bool confirmStarted(qint64 pid) const;

    Places places_;
    std::optional<qint64> daemonProcess_;
};

}  // namespace corvelle
