#include "services/folder_changes.h"

#include <QFile>

#include <sys/inotify.h>

#include <optional>

namespace corvelle {

namespace {

constexpr uint32_t folderChanges = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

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

// Reads only what the kernel has queued on our descriptor.
void FolderChanges::onNotices()
{
    bool seen = false;
    inotify_->readNotices([&](const inotify_event& notice) {
        if (notice.mask & IN_Q_OVERFLOW) {
            seen = true;
            return;
        }
        if (notice.wd != watch_)
            return;
        seen = true;
        if (notice.mask & IN_IGNORED)
            watch_ = -1;  // the folder went; the owner watches it anew once it is back
    });
    if (seen)
        emit changed();
}

}  // namespace corvelle
