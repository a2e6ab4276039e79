#include "services/folder_changes.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include <optional>

namespace corvelle {

namespace {

constexpr uint32_t folderChanges = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

// Shared with the calls under way: a thread held by a dead file system may
// come back after this is gone, and must then not add a watch to a
// descriptor number that now belongs to someone else.
struct FolderChanges::Inotify {
    Inotify() : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~Inotify()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Inotify(const Inotify&) = delete;
    Inotify& operator=(const Inotify&) = delete;

    const int fd;
};

FolderChanges::FolderChanges(FileSystemThreads& threads, QObject* parent)
    : QObject(parent), threads_(threads), inotify_(std::make_shared<Inotify>())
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
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(inotify_->fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* notice = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + notice->len);
            if (notice->mask & IN_Q_OVERFLOW) {
                seen = true;
                continue;
            }
            if (notice->wd != watch_)
                continue;
            seen = true;
            if (notice->mask & IN_IGNORED)
                watch_ = -1;  // the folder went; the owner watches it anew once it is back
        }
    }
    if (seen)
        emit changed();
}

}  // namespace corvelle
