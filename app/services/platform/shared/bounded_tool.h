// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace corvelle {

// One run of a command-line tool (wtype, gsettings, the theme's bell sound),
// bounded in time and in output. Blocking: call it on a worker thread only.
struct BoundedTool {
    using Clock = std::chrono::steady_clock;

    // A name is looked up in PATH (no shell is involved); a path is used as is.
    QString program;
    QStringList arguments;
    // Written to the tool's standard input, then end of input.
    QByteArray input;
    // Standard output is read into Result::output up to this many bytes;
    // more ends the run (the tool is killed, Result::cut). Without it the
    // tool writes to /dev/null.
    std::optional<qsizetype> maxOutput;
    // Keeps up to this much of standard error (the rest is dropped, the
    // tool is not ended for it); 0 sends it to /dev/null.
    qsizetype maxErrors = 0;
    // Past this the tool and every process of its group are killed.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);

    struct Result {
        bool started = false;
        QString problem;                 // why it did not start
        std::optional<int> exitStatus;   // when it exited by itself
        int signal = 0;                  // the signal that ended it, if one did
        bool timedOut = false;           // killed at the deadline
        bool cut = false;                // killed for writing more than maxOutput
        QByteArray output;
        QByteArray errors;

        bool succeeded() const { return exitStatus == 0 && !timedOut && !cut; }
    };

    // The tool runs in a process group of its own, with default signal
    // handling, none of our descriptors but the three standard ones, our
    // environment, and dies with the calling thread. A tool that leaves a
    // process behind (one that starts a server of its own and exits) is not
    // waited for: the run ends when the tool itself exits, and what it left
    // keeps running; the pipes it may still hold are not read to their end.
    Result run() const;

    // The file PATH names for `name` (or /usr/local/bin:/usr/bin:/bin when
    // PATH is unset), or empty when there is none.
    static QString find(const QString& name);
};

}  // namespace corvelle
