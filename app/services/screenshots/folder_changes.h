// SPDX-License-Identifier: MIT
#pragma once

#include "services/application/file_system_threads.h"
#include "services/files/inotify_descriptor.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

namespace corvelle {

// Tells when a name appears in one folder (made, or moved in), or the
// folder itself goes, through the kernel's change notices; and, by name,
// when a file of it was written to, and when its writer was done with it
// (closed it after writing, or moved it in whole).
//
// Setting the kernel's watch names the folder, which may lie on a share
// that stopped answering: it is done on the given FileSystemThreads, which
// their owner closes before this goes. Reading the notices names no path.
class FolderChanges : public QObject {
    Q_OBJECT

public:
    explicit FolderChanges(FileSystemThreads& threads, QObject* parent = nullptr);
    ~FolderChanges() override;

    // Watches `folder` once the watch is set, in place of any earlier one.
    void watch(const QString& folder);
    void stop();

signals:
    void changed();
    // `name` in the folder was closed after writing, or moved in.
    void writerFinished(const QByteArray& name);
    // `name` in the folder was written to (or cut short).
    void written(const QByteArray& name);
    // The kernel's queue overflowed: notices of any name may have been lost.
    void noticesLost();

private:
    void onWatchSet(quint64 generation, int watch);
    void drop();
    void onNotices();

    FileSystemThreads& threads_;
    std::shared_ptr<const InotifyDescriptor> inotify_;
    std::unique_ptr<QSocketNotifier> notices_;
    int watch_ = -1;
    // Each watch() is its own: a watch set for an earlier one serves nobody.
    quint64 generation_ = 0;
};

}  // namespace corvelle
