// SPDX-License-Identifier: MIT
#include "services/screenshots/screenshot_watcher.h"

#include "services/application/console.h"
#include "services/application/desktop_notifications.h"
#include "services/daemon_link/daemon_connector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cstring>
#include <utility>

namespace corvelle {

namespace {

const QString permissionTitle = QStringLiteral("Screenshot Capture Disabled");
const QString permissionBody = QStringLiteral("Grant folder access in Corvelle Settings to enable screenshot capture.");
const QString permissionTag = QStringLiteral("screenshotPermissionRequired");

}  // namespace

ScreenshotWatcher& ScreenshotWatcher::shared()
{
    static auto* instance = new ScreenshotWatcher(DaemonConnector::shared(), DesktopNotifications::shared());
    return *instance;
}

ScreenshotWatcher::ScreenshotWatcher(DaemonConnector& connector, DesktopNotifications& notifications,
                                     int settleDelayMs, QObject* parent)
    : QObject(parent),
      notifications_(notifications),
      pending_(this),
      detectedFolder_(QDir::home().filePath(QStringLiteral("Desktop"))),
      folderChanges_(threads_),
      staging_(connector, notifications, threads_, pending_, settleDelayMs)
{
    connect(&staging_, &ScreenshotStaging::handled, this, &ScreenshotWatcher::screenshotHandled);
    pollTimer_.setInterval(pollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &ScreenshotWatcher::checkForNewScreenshots);
    // The folder's change wakes the poll early; a writer's close lets the
    // staging skip the settle delay.
    connect(&folderChanges_, &FolderChanges::changed, this, &ScreenshotWatcher::queuePoll);
    connect(&folderChanges_, &FolderChanges::writerFinished, this, &ScreenshotWatcher::onWriterFinished);
    connect(&folderChanges_, &FolderChanges::written, this, &ScreenshotWatcher::onWritten);
    connect(&folderChanges_, &FolderChanges::noticesLost, &staging_, &ScreenshotStaging::noticesLost);
    checkAccess(AfterCheck::nothing);
}

ScreenshotWatcher::~ScreenshotWatcher() { threads_.close(); }

QString ScreenshotWatcher::suggestedFolder() const
{
    return hasAccess_ ? currentFolderPath_ : detectedFolder_;
}

void ScreenshotWatcher::chooseFolder(const QString& path)
{
    if (path.isEmpty())
        return;
    QSettings settings;
    settings.setValue(QString::fromLatin1(bookmarkKey), QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        printLine(QStringLiteral("Failed to save bookmark: cannot write ") + settings.fileName());
    checkAccess(AfterCheck::restart);
}

void ScreenshotWatcher::checkFolderAccess()
{
    // A folder that became usable (made, or mounted) is watched from then on.
    checkAccess(AfterCheck::watchIfNew);
}

// One check at a time per folder: a dead share holds one thread however
// often it is asked about. A check of another folder takes the place of the
// one under way, whose answer then no longer counts; what that one was to
// lead to still holds.
void ScreenshotWatcher::checkAccess(AfterCheck after)
{
    const QString stored = QSettings().value(QString::fromLatin1(bookmarkKey)).toString();
    const timespec askedAt = ScreenshotFiles::fileSystemNow();
    if (accessCheck_)
        after = std::max(after, accessCheck_->after);
    if (accessCheck_ && accessCheck_->stored == stored) {
        accessCheck_->again = true;
        // Watching, once asked for, counts screenshots from that first ask on.
        if (accessCheck_->after == AfterCheck::nothing)
            accessCheck_->askedAt = askedAt;
        accessCheck_->after = after;
        return;
    }
    accessCheck_ = AccessCheck{stored, after, askedAt, ++accessChecks_};
    startAccessCheck();
}

void ScreenshotWatcher::startAccessCheck()
{
    threads_.run<Access>(
        this,
        [stored = accessCheck_->stored] {
            Access access;
            access.folder = stored.isEmpty() ? ScreenshotFiles::detectedFolder() : stored;
            access.usable = ScreenshotFiles::isUsableFolder(access.folder);
            // The folder chooser's start, wanted only without a usable folder.
            if (stored.isEmpty())
                access.detected = access.folder;
            else if (!access.usable)
                access.detected = ScreenshotFiles::detectedFolder();
            return access;
        },
        [this, number = accessCheck_->number](const std::optional<Access>& access) {
            onAccessChecked(number, access);
        });
}

// A folder that did not answer within the time limit is not usable.
void ScreenshotWatcher::onAccessChecked(quint64 number, const std::optional<Access>& access)
{
    if (!accessCheck_ || accessCheck_->number != number)
        return;
    if (std::exchange(accessCheck_->again, false)) {
        // The folder may have changed since this check looked.
        startAccessCheck();
        return;
    }
    const AccessCheck check = *std::exchange(accessCheck_, std::nullopt);
    if (access && !access->detected.isEmpty())
        detectedFolder_ = access->detected;
    const bool usable = access && access->usable;
    const QString shownPath = usable ? access->folder : QString();
    if (usable != hasAccess_ || shownPath != currentFolderPath_) {
        hasAccess_ = usable;
        currentFolderPath_ = shownPath;
        emit folderAccessChanged();
    }
    follow(check.after, check.askedAt);
}

void ScreenshotWatcher::follow(AfterCheck after, const timespec& askedAt)
{
    if (!watchRequested_)
        return;
    switch (after) {
    case AfterCheck::nothing:
        return;
    case AfterCheck::restart:
        endWatching();
        beginWatching(askedAt);
        return;
    case AfterCheck::start:
        if (!isWatching()) {
            beginWatching(askedAt);
            return;
        }
        [[fallthrough]];
    case AfterCheck::watchIfNew:
        if (hasAccess_ && (!isWatching() || watchedFolder_ != currentFolderPath_)) {
            endWatching();
            beginWatching(askedAt);
        }
        return;
    }
}

void ScreenshotWatcher::startWatching()
{
    watchRequested_ = true;
    if (!isWatching())
        checkAccess(AfterCheck::start);
}

void ScreenshotWatcher::stopWatching()
{
    watchRequested_ = false;
    endWatching();
}

void ScreenshotWatcher::beginWatching(const timespec& since)
{
    if (!hasAccess_) {
        printLine(QStringLiteral("ScreenshotWatcher: No folder access permission, showing notification"));
        notifications_.post(permissionTitle, permissionBody, permissionTag);
        return;
    }
    printLine(QStringLiteral("ScreenshotWatcher: Starting to watch directory: ") + currentFolderPath_);
    ++period_;
    watchedFolder_ = currentFolderPath_;
    watchStartTime_ = since;
    processedFiles_.clear();
    settledNames_.clear();
    listingFailed_ = false;
    scanning_ = false;
    scanAgain_ = false;
    folderChanges_.watch(watchedFolder_);
    pollTimer_.start();
    emit isWatchingChanged();
}

void ScreenshotWatcher::endWatching()
{
    folderChanges_.stop();
    ++period_;
    scanning_ = false;
    scanAgain_ = false;
    const bool was = isWatching();
    pollTimer_.stop();
    watchStartTime_.reset();
    watchedFolder_.clear();
    processedFiles_.clear();
    settledNames_.clear();
    if (was)
        emit isWatchingChanged();
}

void ScreenshotWatcher::queuePoll()
{
    if (pollQueued_)
        return;
    pollQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        pollQueued_ = false;
        checkForNewScreenshots();
    });
}

void ScreenshotWatcher::onWriterFinished(const QByteArray& name)
{
    const QString path = screenshotPath(name);
    if (!path.isEmpty())
        staging_.writerFinished(path);
}

void ScreenshotWatcher::onWritten(const QByteArray& name)
{
    const QString path = screenshotPath(name);
    if (!path.isEmpty())
        staging_.written(path);
}

// Notices of other names (a busy folder's downloads, a tool's temporary
// name) concern no screenshot.
QString ScreenshotWatcher::screenshotPath(const QByteArray& name) const
{
    if (watchedFolder_.isEmpty() || name.contains('/'))
        return {};
    const QString decoded = QFile::decodeName(name);
    if (!ScreenshotFiles::isScreenshotName(decoded))
        return {};
    return QFile::decodeName(QFile::encodeName(watchedFolder_) + '/' + name);
}

void ScreenshotWatcher::checkForNewScreenshots()
{
    if (!watchStartTime_ || watchedFolder_.isEmpty())
        return;
    if (scanning_) {
        scanAgain_ = true;
        return;
    }
    scanning_ = true;
    threads_.run<ScreenshotFiles::Scan>(
        this,
        [folder = QFile::encodeName(watchedFolder_), settled = settledNames_, since = *watchStartTime_] {
            return ScreenshotFiles::scan(folder, settled, since, maxFoundPerScan);
        },
        [this, period = period_](const std::optional<ScreenshotFiles::Scan>& scan) { onScanned(period, scan); });
}

// A scan that did not answer within the time limit changes nothing; the
// next poll looks again.
void ScreenshotWatcher::onScanned(quint64 period, const std::optional<ScreenshotFiles::Scan>& scan)
{
    if (period != period_)
        return;
    scanning_ = false;
    if (scan) {
        apply(*scan);
        emit folderScanned();
    }
    if (std::exchange(scanAgain_, false))
        checkForNewScreenshots();
}

void ScreenshotWatcher::apply(const ScreenshotFiles::Scan& scan)
{
    if (scan.error != 0) {
        reportListingFailure(QString::fromLocal8Bit(std::strerror(scan.error)));
        return;
    }
    if (listingFailed_) {
        listingFailed_ = false;
        printLine(QStringLiteral("ScreenshotWatcher: Screenshot folder readable again: ") + watchedFolder_);
        // A folder made anew may be another inode; watch that one.
        folderChanges_.watch(watchedFolder_);
    }
    for (const QByteArray& name : scan.settled)
        settledNames_.insert(name);
    const QByteArray folder = QFile::encodeName(watchedFolder_);
    for (const ScreenshotFiles::Scan::Found& found : scan.found) {
        settledNames_.insert(found.name);
        processedFiles_.insert(QFile::decodeName(found.name));
        staging_.add(QFile::decodeName(folder + '/' + found.name), found.facts);
    }
    // The rest of a burst: found by the next look, at once.
    if (scan.more)
        scanAgain_ = true;
}

void ScreenshotWatcher::reportListingFailure(const QString& reason)
{
    if (listingFailed_)
        return;
    listingFailed_ = true;
    printLine(QStringLiteral("ScreenshotWatcher: Cannot read the screenshot folder %1: %2").arg(watchedFolder_, reason));
}

}  // namespace corvelle
