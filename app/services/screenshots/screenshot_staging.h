// SPDX-License-Identifier: MIT
#pragma once

#include "services/application/file_system_threads.h"
#include "services/screenshots/burst_lines.h"
#include "services/screenshots/screenshot_files.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <optional>

namespace corvelle {

class DaemonConnector;
class DesktopNotifications;
class PendingScreenshotList;

// Stages the screenshots the watcher detected, however many come at once.
//
// A screenshot is staged only once its writer is done with it, and only
// while its name is still the regular file detected: not a link, nor
// another file put in its place. Done means one of two things:
//
// - Its writer closed it after writing, or moved it in whole (the folder's
//   change notices say so by name; see writerFinished()), and did not
//   write to it again over a short grace since. Then one look at its size
//   decides: not empty, and the same as at the look before (detection, or a
//   second quick look when it was detected mid-write). A tool writing in
//   two passes closes after the first; its second pass writes within the
//   grace, which puts the file back to waiting for the next close. A write
//   told while the look was under way counts too. Nothing on Linux tells a
//   close from the last one ahead of time: a tool that paused longer than
//   the grace between its passes would have its first pass taken for done.
// - Without such a notice (found by the poll, no inotify, a file system
//   that sends none, notices lost to an overflow): its size held still over
//   a whole settle delay, as it always was.
//
// That check is made on a batch of
// screenshots at a time (one call on FileSystemThreads), and the batch that
// passed is sent to the daemon at once, one "files.add" each; the next
// batch waits for every answer and for a short pause, so a burst of
// thousands is staged at a bounded rate that leaves the main thread, the
// daemon and the views free to answer meanwhile.
//
// A burst (from the first screenshot to when none is left) shows a few
// placeholders, prints a few lines of each kind and ends with one
// notification: the file's name for one screenshot, the count for several.
class ScreenshotStaging : public QObject {
    Q_OBJECT

public:
    static constexpr int settleDelayMs = 500;
    // After the writer's close or move-in with no write since: long enough
    // for a tool that closes between two passes to have begun the second.
    static constexpr int closeGraceMs = 40;
    // Per-name notices kept for screenshots not yet detected; past this many
    // they are forgotten, and those files wait out the settle delay.
    static constexpr int maxNotices = 4096;
    // A file still growing after this many settle delays is given up.
    static constexpr int maxSettleRounds = 120;
    static constexpr int batchSize = 32;
    // Between the starts of two batches at least.
    static constexpr int batchIntervalMs = 50;
    // A batch waits this long at most for its look: one held by a file
    // system that stopped answering must not hold up the screenshots of
    // another folder. Its screenshots go on when it answers.
    static constexpr int lookPatienceMs = 1000;
    static constexpr int maxPlaceholders = 8;
    static constexpr int namedLinesPerBurst = 10;
    // A burst this big leaves freed memory worth handing back.
    static constexpr int largeBurst = 100;

    ScreenshotStaging(DaemonConnector& connector, DesktopNotifications& notifications, FileSystemThreads& threads,
                      PendingScreenshotList& pending, int settleDelayMs = ScreenshotStaging::settleDelayMs,
                      QObject* parent = nullptr);

    // A screenshot just detected, as it was then.
    void add(const QString& path, const ScreenshotFiles::FileFacts& facts);
    // The file at `path` was closed after writing, or moved in whole; it may
    // be detected later.
    void writerFinished(const QString& path);
    // The file at `path` was written to.
    void written(const QString& path);
    // Notices were lost (a write among them, perhaps): no close told before
    // counts any more.
    void noticesLost();

signals:
    // One staging finished, staged or not.
    void handled(const QString& fileName, bool staged);

private:
    struct Shot {
        QString path;
        QString name;
        ScreenshotFiles::FileFacts facts;  // as last seen
        int round = 1;
        QString pendingId;  // empty while it has no placeholder
        QDeadlineTimer due;
        // Its writer closed it (or moved it in), and wrote nothing since.
        bool closed = false;
        // A look since that close found the size still moving.
        bool lookedSinceClose = false;
        // Of the notices since the last loss (see noticesLost()).
        quint64 closedInEra = 0;
    };
    enum class Notice { finished, written };
    using Look = std::optional<ScreenshotFiles::FileFacts>;

    bool isBusy() const { return lookingBatch_ != 0 || unanswered_ > 0; }
    void wait(Shot shot);
    std::deque<Shot>::iterator findWaiting(const QString& path);
    void note(const QString& path, Notice notice);
    void scheduleBatch();
    void startBatch();
    void onBatchLooked(QList<Shot> batch, const std::optional<QList<Look>>& looks);
    void settleAgain(Shot shot, std::optional<qint64> size);
    void send(const Shot& shot);
    void onAnswered(const Shot& shot, const QString& failure);
    void onRequestDone();
    void drop(const Shot& shot, const QString& line);
    void finish(const Shot& shot, bool staged);
    void givePlaceholder(Shot& shot);
    void endBurstWhenIdle();

    DaemonConnector& connector_;
    DesktopNotifications& notifications_;
    FileSystemThreads& threads_;
    PendingScreenshotList& pending_;
    const int settleDelayMs_;
    // In the order they were detected; each is due at its own time.
    std::deque<Shot> waiting_;
    // What the notices said last of a path not waiting here (not detected
    // yet, or being looked at), with the end of its grace after a close.
    struct NoticeSeen {
        Notice notice;
        QDeadlineTimer graceEnd;
    };
    QHash<QString, NoticeSeen> notices_;
    // How many times notices were lost.
    quint64 era_ = 0;
    QTimer nextBatch_;
    QDeadlineTimer batchAllowed_;
    quint64 batches_ = 0;
    // The batch whose look is awaited; 0 for none.
    quint64 lookingBatch_ = 0;
    // Requests sent and not answered yet.
    int unanswered_ = 0;
    // This burst's.
    BurstLines lines_;
    int burstSize_ = 0;
    int staged_ = 0;
    QString lastStaged_;
};

}  // namespace corvelle
