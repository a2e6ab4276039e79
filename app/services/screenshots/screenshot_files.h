// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <ctime>
#include <sys/types.h>
#include <optional>

namespace corvelle {

// What the screenshot watcher needs to know of the file system: where
// screenshots are saved, which names are screenshots, and when a file was made.
// Every call here that names a path may wait as long as its file system
// does: the watcher makes them on its FileSystemThreads, never on the main
// thread.
namespace ScreenshotFiles {

// The pictures folder's "Screenshots" folder, else the pictures folder, else
// the Desktop: the first that exists; the last one when none does.
QString detectedFolder();

// A screenshot's name as the screenshot tools of the desktops write it, with
// an optional counter for several taken in one second. Exact case: a renamed
// or converted file is the user's, not a new screenshot.
bool isScreenshotName(const QString& name);

struct FileFacts {
    timespec createdAt{};  // birth time, or the modification time without one
    qint64 size = 0;
    // The name itself is a regular file: a link to one is not.
    bool isRegular = false;
    dev_t device = 0;
    ino_t inode = 0;

    // The same file, though perhaps grown: the name was not given to another.
    bool isSameFile(const FileFacts& other) const { return device == other.device && inode == other.inode; }
};
// What the last component of `path` is, never what a link there points to.
// Nothing when the path cannot be examined.
std::optional<FileFacts> examine(const QByteArray& path);

// Searchable and listable by us; a file of that name is no folder.
bool isUsableFolder(const QString& path);

// One look into the folder. Names in `settled` were looked at before and
// are skipped without a stat: most of a big folder.
struct Scan {
    struct Found {
        QByteArray name;
        FileFacts facts;
    };
    int error = 0;  // errno of a listing that failed; then nothing else is set
    // Names looked at now that are no screenshot of this period (other
    // files, older screenshots, folders, links): never to be looked at again.
    QList<QByteArray> settled;
    // Screenshots made after the watch began, in the listing's order.
    QList<Found> found;
    // The look stopped at `maxFound` screenshots: another finds the rest.
    bool more = false;
};
Scan scan(const QByteArray& folder, const QSet<QByteArray>& settled, const timespec& since, qsizetype maxFound);

// The clock the file system stamps new files with: coarser than the precise
// one, so a file made at the very instant of this reading is not newer.
timespec fileSystemNow();

inline bool isLater(const timespec& a, const timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace ScreenshotFiles

}  // namespace corvelle
