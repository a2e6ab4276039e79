// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace corvelle {

// The user's settings file is read only when it is a regular file of a sane
// size: opening a FIFO there would hang the start, and a file of megabytes
// is parsed again (and written back whole) on every save, such as each move
// of the panel. A file refused, or one that cannot be read, is left alone:
// this run's settings then live in a private folder of their own, start from
// the defaults and are gone when the program quits.
class SettingsFile {
public:
    static constexpr qint64 maxSize = 1024 * 1024;
    // A settings folder on a share that stopped answering must not stop the start.
    static constexpr std::chrono::milliseconds statLimit{2000};

    // Whether the file at `path` may be read: a regular file (or a link to
    // one) of at most maxSize, or no file yet. False when looking at it takes
    // longer than `limit`.
    static bool isReadable(const QString& path, std::chrono::milliseconds limit = statLimit);

    // The files QSettings reads for this user: the application's, then the
    // organisation's.
    static QStringList userFiles();

    // Before the first QSettings of the program: checks the user's settings
    // files and, when one is refused or unreadable, says so in one line and
    // points this run's settings elsewhere. Keep the result until the last
    // QSettings is gone.
    static std::unique_ptr<QTemporaryDir> guard();
};

}  // namespace corvelle
