// SPDX-License-Identifier: MIT
#include "services/screenshots/folder_changes.h"

#include <QFile>

#include <sys/inotify.h>

#include <optional>

namespace corvelle {

namespace {

constexpr uint32_t folderChanges =
    IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Of those, the ones that change which names the folder holds.
constexpr uint32_t listingChanges = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

}  // namespace

FolderChanges::FolderChanges(FileSystemThreads& threads, QObject* parent)
    : QObject(parent), threads_(threads), inotify_(std::make_shared<InotifyDescriptor>())
{
    // Without inotify nothing is told; the owner's poll still looks.
    if (inotify_->fd < 0)
        return;
    notices_ = std::make_unique<QSocketNotifier>(inotify_->fd, QSocketNotifier::Read);
    connect(notices_.get(), &QSocketNotifier::activated, this, &FolderChanges::onNotices);
}

FolderChanges::~FolderChanges() = default;

void FolderChanges::watch(const QString& folder)
{
    drop();
    const quint64 generation = ++generation_;
    if (inotify_->fd < 0)
        return;
    threads_.run<int>(
        this,
        [inotify = inotify_, path = QFile::encodeName(folder)] {
            return ::inotify_add_watch(inotify->fd, path.constData(), folderChanges);
        },
        [this, generation](const std::optional<int>& watch) {
            if (watch)
                onWatchSet(generation, *watch);
        });
}

void FolderChanges::stop()
{
    drop();
    ++generation_;
}

void FolderChanges::onWatchSet(quint64 generation, int watch)
{
    if (watch < 0 || watch == watch_)
        return;
    if (generation != generation_) {
        ::inotify_rm_watch(inotify_->fd, watch);
        return;
    }
    drop();
    watch_ = watch;
}

// Names no path: nothing of a dead file system can block it.
void FolderChanges::drop()
{
    if (watch_ >= 0)
        ::inotify_rm_watch(inotify_->fd, watch_);
    watch_ = -1;
}

// Reads only what the kernel has queued on our descriptor. The per-name
// notices go out in the kernel's order, a write after a close being what
// tells a writer that came back; writes in a row to one name are told once
// (the kernel merges most of them already).
void FolderChanges::onNotices()
{
    bool seen = false;
    QByteArray lastWritten;
    inotify_->readNotices([&](const inotify_event& notice) {
        if (notice.mask & IN_Q_OVERFLOW) {
            seen = true;  // the owner's look finds the files whose notices were lost
            lastWritten.clear();
            emit noticesLost();
            return;
        }
        if (notice.wd != watch_)
            return;
        seen = seen || (notice.mask & listingChanges);
        if (notice.mask & IN_IGNORED)
            watch_ = -1;  // the folder went; the owner watches it anew once it is back
        if (notice.len == 0 || (notice.mask & IN_ISDIR))
            return;
        const QByteArray name(notice.name);  // padded with zeros by the kernel
        if (notice.mask & IN_MODIFY) {
            if (name != lastWritten)
                emit written(name);
            lastWritten = name;
        }
        if (notice.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
            emit writerFinished(name);
            lastWritten.clear();
        }
    });
    if (seen)
        emit changed();
}

}  // namespace corvelle
