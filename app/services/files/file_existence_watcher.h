// SPDX-License-Identifier: MIT
#pragma once

#include "services/application/file_system_threads.h"
#include "services/files/inotify_descriptor.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QString>

#include <memory>
#include <optional>

namespace corvelle {

// Tells whether a file is at each watched path, at once and again whenever
// the file or its folder changes on disk (deleted, moved away, created, or
// replaced by renaming another file over it).
//
// The paths are the user's: one may lie on a network share that stopped
// answering, where looking at it blocks until the share answers. So every
// call that names a path (the look itself and the setting of the kernel's
// change watches) runs on FileSystemThreads, with their time limit; the
// main thread only posts paths, reads the change notices the kernel has
// queued, and receives answers.
class FileExistenceWatcher : public QObject {
    Q_OBJECT

public:
    explicit FileExistenceWatcher(QObject* parent = nullptr);
    ~FileExistenceWatcher() override;

    void watch(const QString& path);
    void unwatch(const QString& path);

signals:
    // A look at the path answered; none comes for a look that timed out.
    void checked(const QString& path, bool exists);

private:
    struct Look {
        bool exists = false;
        int folderWatch = -1;
        int fileWatch = -1;
    };
    struct Watched {
        bool looking = false;
        // A change came while a look was under way: look again after it.
        bool again = false;
        QSet<int> watches;
    };

    void startLook(const QString& path);
    void onLooked(const QString& path, const std::optional<Look>& look);
    void onNotices();
    void attach(const QString& path, int watch);
    void release(int watch);

    std::shared_ptr<const InotifyDescriptor> inotify_;
    std::unique_ptr<QSocketNotifier> notices_;
    QHash<QString, Watched> watched_;
    QHash<int, QSet<QString>> pathsByWatch_;
    FileSystemThreads threads_;
};

}  // namespace corvelle
