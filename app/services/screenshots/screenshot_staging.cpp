// SPDX-License-Identifier: MIT
#include "services/screenshots/screenshot_staging.h"

#include "services/application/console.h"
#include "services/application/desktop_notifications.h"
#include "services/daemon_link/daemon_connector.h"
#include "services/platform/released_memory.h"
#include "services/screenshots/pending_screenshots.h"

#include <QFile>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace corvelle {

namespace {

const QString addedTitle = QStringLiteral("Screenshot Added to Corvelle");
const QString burstTitle = QStringLiteral("Screenshots Added to Corvelle");

}  // namespace

ScreenshotStaging::ScreenshotStaging(DaemonConnector& connector, DesktopNotifications& notifications,
                                     FileSystemThreads& threads, PendingScreenshotList& pending, int settleDelayMs,
                                     QObject* parent)
    : QObject(parent),
      connector_(connector),
      notifications_(notifications),
      threads_(threads),
      pending_(pending),
      settleDelayMs_(settleDelayMs),
      lines_(namedLinesPerBurst)
{
    nextBatch_.setSingleShot(true);
    connect(&nextBatch_, &QTimer::timeout, this, &ScreenshotStaging::startBatch);
}

void ScreenshotStaging::add(const QString& path, const ScreenshotFiles::FileFacts& facts)
{
    Shot shot;
    shot.path = path;
    shot.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    shot.facts = facts;
    ++burstSize_;
    lines_.print(BurstLines::detected, QStringLiteral("ScreenshotWatcher: New screenshot detected: ") + shot.name);
    givePlaceholder(shot);
    wait(std::move(shot));
}

void ScreenshotStaging::writerFinished(const QString& path)
{
    const auto shot = findWaiting(path);
    if (shot == waiting_.end())
        return note(path, Notice::finished);
    shot->closed = true;
    shot->lookedSinceClose = false;
    shot->closedInEra = era_;
    shot->due = QDeadlineTimer(closeGraceMs);
    scheduleBatch();
}

// A writer that came back (a tool writing in passes) is waited for again:
// its next close tells when it is done, else the settle delay.
void ScreenshotStaging::written(const QString& path)
{
    const auto shot = findWaiting(path);
    if (shot == waiting_.end())
        return note(path, Notice::written);
    if (!shot->closed)
        return;
    shot->closed = false;
    shot->due = QDeadlineTimer(settleDelayMs_);
}

void ScreenshotStaging::noticesLost()
{
    ++era_;
    notices_.clear();
    for (Shot& shot : waiting_) {
        if (!shot.closed)
            continue;
        shot.closed = false;
        shot.due = QDeadlineTimer(settleDelayMs_);
    }
}

// Forgetting every notice loses no safety: those files wait out the settle.
void ScreenshotStaging::note(const QString& path, Notice notice)
{
    if (notices_.size() >= maxNotices && !notices_.contains(path))
        notices_.clear();
    notices_.insert(path, {notice, notice == Notice::finished ? QDeadlineTimer(closeGraceMs) : QDeadlineTimer()});
}

std::deque<ScreenshotStaging::Shot>::iterator ScreenshotStaging::findWaiting(const QString& path)
{
    return std::find_if(waiting_.begin(), waiting_.end(), [&](const Shot& shot) { return shot.path == path; });
}

// What the notices told of it while it was not waiting here decides how
// long it waits now.
void ScreenshotStaging::wait(Shot shot)
{
    const auto seen = notices_.constFind(shot.path);
    if (seen != notices_.cend()) {
        shot.closed = seen->notice == Notice::finished;
        shot.lookedSinceClose = false;
        shot.closedInEra = era_;
        shot.due = shot.closed ? seen->graceEnd : QDeadlineTimer(settleDelayMs_);
        notices_.erase(seen);
    } else {
        shot.due = QDeadlineTimer(shot.closed ? closeGraceMs : settleDelayMs_);
    }
    waiting_.push_back(std::move(shot));
    scheduleBatch();
}

void ScreenshotStaging::scheduleBatch()
{
    if (isBusy() || waiting_.empty())
        return;
    qint64 soonest = waiting_.front().due.remainingTime();
    for (const Shot& shot : waiting_)
        soonest = std::min(soonest, shot.due.remainingTime());
    const qint64 wait = std::max(soonest, batchAllowed_.remainingTime());
    nextBatch_.start(int(std::max<qint64>(wait, 0)));
}

// The screenshots due, a batch at most, looked at in one call.
void ScreenshotStaging::startBatch()
{
    if (isBusy())
        return;
    QList<Shot> batch;
    std::deque<Shot> rest;
    for (Shot& shot : waiting_) {
        if (batch.size() < batchSize && shot.due.hasExpired())
            batch.append(std::move(shot));
        else
            rest.push_back(std::move(shot));
    }
    waiting_.swap(rest);
    if (batch.isEmpty())
        return scheduleBatch();
    QList<QByteArray> paths;
    for (Shot& shot : batch) {
        givePlaceholder(shot);
        paths.append(QFile::encodeName(shot.path));
    }
    batchAllowed_ = QDeadlineTimer(batchIntervalMs);
    const quint64 number = ++batches_;
    lookingBatch_ = number;
    threads_.run<QList<Look>>(
        this,
        [paths] {
            QList<Look> looks;
            for (const QByteArray& path : paths)
                looks.append(ScreenshotFiles::examine(path));
            return looks;
        },
        [this, batch, number](const std::optional<QList<Look>>& looks) {
            if (lookingBatch_ == number)
                lookingBatch_ = 0;
            onBatchLooked(batch, looks);
        });
    QTimer::singleShot(lookPatienceMs, this, [this, number] {
        if (lookingBatch_ != number)
            return;
        lookingBatch_ = 0;
        scheduleBatch();
        endBurstWhenIdle();
    });
}

// Staged only when the name is still the regular file first detected, and
// its writer is done with it (see the class comment). A look that did not
// answer in time tells nothing: the size is looked at again after another
// delay.
void ScreenshotStaging::onBatchLooked(QList<Shot> batch, const std::optional<QList<Look>>& looks)
{
    ++unanswered_;  // until every request of the batch is sent
    for (qsizetype i = 0; i < batch.size(); ++i) {
        Shot& shot = batch[i];
        if (!looks) {
            settleAgain(std::move(shot), std::nullopt);
            continue;
        }
        const Look& look = looks->at(i);
        if (!look || !look->isRegular || !look->isSameFile(shot.facts)) {
            drop(shot, QStringLiteral("ScreenshotWatcher: Screenshot gone before it was added: ") + shot.name);
            continue;
        }
        // Written to, or closed anew, while it was looked at: the look may
        // be of a file still being written.
        if (notices_.contains(shot.path)) {
            settleAgain(std::move(shot), look->size);
            continue;
        }
        // Closed before notices were lost: a write after may be among them.
        if (shot.closed && shot.closedInEra != era_) {
            shot.closed = false;
            settleAgain(std::move(shot), look->size);
            continue;
        }
        if (shot.closed && !(look->size > 0 && look->size == shot.facts.size)) {
            // Detected mid-write: one more quick look. An empty file, or one
            // still moving with no write told (a file system whose notices
            // do not tell everything), waits out the settle delay.
            if (look->size == 0 || shot.lookedSinceClose)
                shot.closed = false;
            shot.lookedSinceClose = true;
            settleAgain(std::move(shot), look->size);
            continue;
        }
        if (look->size != shot.facts.size) {
            settleAgain(std::move(shot), look->size);
            continue;
        }
        send(shot);
    }
    onRequestDone();
}

void ScreenshotStaging::settleAgain(Shot shot, std::optional<qint64> size)
{
    if (shot.round >= maxSettleRounds) {
        drop(shot, QStringLiteral("ScreenshotWatcher: Screenshot still being written, not added: ") + shot.name);
        return;
    }
    ++shot.round;
    if (size)
        shot.facts.size = *size;
    wait(std::move(shot));
}

void ScreenshotStaging::send(const Shot& shot)
{
    lines_.print(BurstLines::adding, QStringLiteral("ScreenshotWatcher: Adding screenshot to Corvelle: ") + shot.path);
    ++unanswered_;
    QPointer<ScreenshotStaging> self(this);
    // Checked: a file the daemon refused is not announced as added.
    connector_.sendCheckedRequest(QStringLiteral("files.add"), {{QStringLiteral("file_path"), shot.path}})
        .then([self, shot] {
            if (self)
                self->onAnswered(shot, {});
        })
        .onFailed([self, shot](const DaemonError& error) {
            if (self)
                self->onAnswered(shot, error.description());
        });
}

void ScreenshotStaging::onAnswered(const Shot& shot, const QString& failure)
{
    if (failure.isEmpty())
        lines_.print(BurstLines::added, QStringLiteral("ScreenshotWatcher: Successfully added screenshot"));
    else
        lines_.print(BurstLines::failed, QStringLiteral("ScreenshotWatcher: Failed to add screenshot: ") + failure);
    finish(shot, failure.isEmpty());
    onRequestDone();
}

void ScreenshotStaging::onRequestDone()
{
    if (--unanswered_ > 0 || isBusy())
        return;
    scheduleBatch();
    endBurstWhenIdle();
}

void ScreenshotStaging::drop(const Shot& shot, const QString& line)
{
    lines_.print(BurstLines::dropped, line);
    finish(shot, false);
}

void ScreenshotStaging::finish(const Shot& shot, bool staged)
{
    notices_.remove(shot.path);
    if (!shot.pendingId.isEmpty())
        pending_.remove(shot.pendingId);
    if (staged) {
        ++staged_;
        lastStaged_ = shot.name;
    }
    emit handled(shot.name, staged);
}

// A placeholder per screenshot would be thousands of views in a burst; a
// few show that staging goes on.
void ScreenshotStaging::givePlaceholder(Shot& shot)
{
    if (shot.pendingId.isEmpty() && pending_.count() < maxPlaceholders)
        shot.pendingId = pending_.append(shot.name);
}

void ScreenshotStaging::endBurstWhenIdle()
{
    if (isBusy() || !waiting_.empty())
        return;
    if (staged_ == 1)
        notifications_.post(addedTitle, lastStaged_);
    else if (staged_ > 1)
        notifications_.post(burstTitle, QStringLiteral("%1 screenshots").arg(staged_));
    lines_.endBurst();
    if (burstSize_ >= largeBurst)
        releaseFreedMemory();
    burstSize_ = 0;
    staged_ = 0;
    lastStaged_.clear();
}

}  // namespace corvelle
