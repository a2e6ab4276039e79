// SPDX-License-Identifier: MIT
#include "services/files/file_existence_watcher.h"

#include <QFile>
#include <QFileInfo>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <utility>

namespace corvelle {

namespace {

// A file deleted, moved away, created or renamed over shows in its folder; a
// folder moved or deleted takes its files along.
constexpr uint32_t folderChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The file itself, for a path that leads through a symbolic link elsewhere.
constexpr uint32_t fileChanges = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

}  // namespace

FileExistenceWatcher::FileExistenceWatcher(QObject* parent) : QObject(parent), inotify_(std::make_shared<InotifyDescriptor>())
{
    // Without inotify, each path is still looked at once when first watched.
    if (inotify_->fd < 0)
        return;
    notices_ = std::make_unique<QSocketNotifier>(inotify_->fd, QSocketNotifier::Read);
    connect(notices_.get(), &QSocketNotifier::activated, this, &FileExistenceWatcher::onNotices);
}

FileExistenceWatcher::~FileExistenceWatcher() { threads_.close(); }

// A path watched already is looked at again: a second row for the same file
// wants its own first answer.
void FileExistenceWatcher::watch(const QString& path)
{
    startLook(path);
}

void FileExistenceWatcher::unwatch(const QString& path)
{
    const auto it = watched_.constFind(path);
    if (it == watched_.cend())
        return;
    const QSet<int> watches = it->watches;
    watched_.erase(it);
    for (const int watch : watches) {
        QSet<QString>& paths = pathsByWatch_[watch];
        paths.remove(path);
        if (paths.isEmpty())
            release(watch);
    }
}

void FileExistenceWatcher::startLook(const QString& path)
{
    Watched& watched = watched_[path];
    if (watched.looking) {
        watched.again = true;
        return;
    }
    watched.looking = true;
    threads_.run<Look>(
        this,
        [inotify = inotify_, path] {
            const QByteArray file = QFile::encodeName(path);
            Look look;
            // The watches before the look: a change after them is noticed, one
            // before them is seen by the look.
            if (inotify->fd >= 0) {
                const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
                look.folderWatch = ::inotify_add_watch(inotify->fd, folder.constData(), folderChanges);
                look.fileWatch = ::inotify_add_watch(inotify->fd, file.constData(), fileChanges);
            }
            struct stat facts {};
            look.exists = ::stat(file.constData(), &facts) == 0;
            return look;
        },
        [this, path](const std::optional<Look>& look) { onLooked(path, look); });
}

void FileExistenceWatcher::onLooked(const QString& path, const std::optional<Look>& look)
{
    const auto it = watched_.find(path);
    if (it == watched_.end()) {
        // Unwatched meanwhile: the new watches serve nobody.
        if (look) {
            for (const int watch : {look->folderWatch, look->fileWatch})
                if (watch >= 0 && !pathsByWatch_.contains(watch))
                    ::inotify_rm_watch(inotify_->fd, watch);
        }
        return;
    }
    it->looking = false;
    const bool again = std::exchange(it->again, false);
    if (look) {
        attach(path, look->folderWatch);
        attach(path, look->fileWatch);
        emit checked(path, look->exists);
    }
    if (again && watched_.contains(path))
        startLook(path);
}

void FileExistenceWatcher::attach(const QString& path, int watch)
{
    if (watch < 0)
        return;
    watched_[path].watches.insert(watch);
    pathsByWatch_[watch].insert(path);
}

void FileExistenceWatcher::release(int watch)
{
    pathsByWatch_.remove(watch);
    ::inotify_rm_watch(inotify_->fd, watch);
}

// Reads only what the kernel has queued on our descriptor: no path is named
// here, so nothing of a dead file system can block it.
void FileExistenceWatcher::onNotices()
{
    QSet<QString> changed;
    inotify_->readNotices([&](const inotify_event& notice) {
        if (notice.mask & IN_Q_OVERFLOW) {
            for (auto it = watched_.cbegin(); it != watched_.cend(); ++it)
                changed.insert(it.key());
            return;
        }
        const QSet<QString> paths = pathsByWatch_.value(notice.wd);
        // A notice from a folder names the file; one from a file itself does not.
        const QString name = notice.len > 0 ? QFile::decodeName(notice.name) : QString();
        for (const QString& path : paths)
            if (name.isEmpty() || fileNameOf(path) == name)
                changed.insert(path);
        if (notice.mask & IN_IGNORED) {
            // The kernel dropped the watch; the next look sets a new one.
            pathsByWatch_.remove(notice.wd);
            for (const QString& path : paths)
                if (const auto it = watched_.find(path); it != watched_.end())
                    it->watches.remove(notice.wd);
        }
    });
    for (const QString& path : std::as_const(changed))
        if (watched_.contains(path))
            startLook(path);
}

}  // namespace corvelle
