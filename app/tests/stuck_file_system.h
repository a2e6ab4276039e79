// SPDX-License-Identifier: MIT
#pragma once

// A real file system that never answers, as a network share does when its
// server has gone: a FUSE mount whose server never reads its requests, so
// every call on a path inside it (stat, inotify_add_watch ...) waits in the
// kernel. The waits can still be killed, so a process holding one can exit.
// Needs root and /dev/fuse; mounts only inside a private mount namespace,
// which the test's main() enters before any thread starts.

#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace corvelle::testing {

class StuckFileSystem {
public:
    // Call first thing in main(): unshare() refuses a process with threads.
    // Mounts made afterwards vanish with the process, whatever the outcome.
    static bool enterPrivateMountNamespace()
    {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }

    // Mounted at `folder`, which must exist. If the test under it hangs on
    // a held call (as code that looks on the main thread does), the mount
    // lets go after `giveUp`, so that test fails instead of hanging forever.
    StuckFileSystem(const QString& folder, std::chrono::seconds giveUp) : folder_(folder)
    {
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = QStringLiteral("cannot open /dev/fuse");
            return;
        }
        const QByteArray options = QStringLiteral("fd=%1,rootmode=40000,user_id=0,group_id=0").arg(fd_).toLatin1();
        if (::mount("stuck", QFile::encodeName(folder).constData(), "fuse", 0, options.constData()) != 0) {
            error_ = QStringLiteral("cannot mount a FUSE file system here");
            release();
            return;
        }
        mounted_ = true;
        watchdog_ = std::thread([this, giveUp] {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, giveUp, [this] { return fd_ < 0; }))
                closeLocked();
        });
    }
    ~StuckFileSystem()
    {
        release();
        if (watchdog_.joinable())
            watchdog_.join();
        if (mounted_)
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    StuckFileSystem(const StuckFileSystem&) = delete;
    StuckFileSystem& operator=(const StuckFileSystem&) = delete;

    bool isMounted() const { return mounted_; }
    QString errorString() const { return error_; }
    QString filePath(const QString& name) const { return QDir(folder_).filePath(name); }

    // True until the watchdog (or the end of the test) let go of the held calls.
    bool isHolding() const
    {
        std::lock_guard lock(mutex_);
        return fd_ >= 0;
    }
    // Calls on paths inside that wait for an answer right now.
    int heldCalls() const
    {
        QFile waiting(QStringLiteral("/sys/fs/fuse/connections/%1/waiting").arg(connection()));
        if (!waiting.open(QIODevice::ReadOnly))
            return -1;
        // The mount's own start-up request waits as well, for ever.
        return waiting.readAll().trimmed().toInt() - 1;
    }

    // Closing the device ends the connection: every held call fails at once.
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            closeLocked();
        }
        wake_.notify_all();
    }

private:
    void closeLocked()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // The connection is named by the minor device number of the mount, which
    // only the mount table tells: a stat() of the mount would wait as well.
    QString connection() const
    {
        static const bool controlMounted = [] {
            if (!QDir(QStringLiteral("/sys/fs/fuse/connections")).isEmpty())
                return true;
            return ::mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr) == 0;
        }();
        if (!controlMounted)
            return {};
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        if (!table.open(QIODevice::ReadOnly))
            return {};
        const QByteArray mountPoint = QFile::encodeName(folder_);
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() > 4 && fields[4] == mountPoint)
                return QString::fromLatin1(fields[2].mid(fields[2].indexOf(':') + 1));
        }
        return {};
    }

    QString folder_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    int fd_ = -1;
    bool mounted_ = false;
    QString error_;
    std::thread watchdog_;
};

}  // namespace corvelle::testing
