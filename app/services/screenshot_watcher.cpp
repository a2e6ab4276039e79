/*
 * Turns new files in a watched folder into daemon requests. A timer and folder-change events both
 * lead to one poll, which lists the folder, settles each name it need not look at again, and hands
 * fresh screenshots to a chain of single-shot timers that wait for a stable size before the
 * request goes out. Each detected file has an entry in the pending list, removed when the attempt
 * ends. The running poll timer is what counts as watching, while a separate flag remembers that
 * watching was asked for, so a folder that becomes usable later can start it.
 */
#include "services/screenshot_watcher.h"

#include "services/console.h"
#include "services/daemon_connector.h"
#include "services/desktop_notifications.h"
#include "services/screenshot_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QPointer>
#include <QSettings>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace corvelle {

namespace {

const QString permissionTitle = QStringLiteral("Screenshot Capture Disabled");
const QString permissionBody = QStringLiteral("Grant folder access in Corvelle Settings to enable screenshot capture.");
const QString permissionTag = QStringLiteral("screenshotPermissionRequired");
const QString addedTitle = QStringLiteral("Screenshot Added to Corvelle");

// Searchable and listable by us; a file of that name is no folder.
bool isUsableFolder(const QString& path)
{
    // Listing the folder needs read permission, and looking at the files inside needs search
    // permission, so both are asked for.
    return !path.isEmpty() && QFileInfo(path).isDir() && ::access(QFile::encodeName(path).constData(), R_OK | X_OK) == 0;
}

}  // namespace

ScreenshotWatcher& ScreenshotWatcher::shared()
{
    // Allocated once and never deleted, so no destructor runs at process exit, when other static
    // objects may already be gone.
    static auto* instance = new ScreenshotWatcher(DaemonConnector::shared(), DesktopNotifications::shared());
    return *instance;
}

ScreenshotWatcher* ScreenshotWatcher::create(QQmlEngine*, QJSEngine*)
{
    ScreenshotWatcher* watcher = &shared();
    // Lives for the whole process, never owned by the QML engine.
    QJSEngine::setObjectOwnership(watcher, QJSEngine::CppOwnership);
    return watcher;
}

ScreenshotWatcher::ScreenshotWatcher(DaemonConnector& connector, DesktopNotifications& notifications, QObject* parent)
    : QObject(parent), connector_(connector), notifications_(notifications), pending_(this)
{
    pollTimer_.setInterval(pollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &ScreenshotWatcher::checkForNewScreenshots);
    // The folder's change wakes the poll early; the settle delay still applies.
    connect(&folderWatcher_, &QFileSystemWatcher::directoryChanged, this, &ScreenshotWatcher::queuePoll);
    refreshAccess();
}

QString ScreenshotWatcher::suggestedFolder() const
{
    // Without access currentFolderPath_ is empty, so it can't serve as a suggestion.
    return hasAccess_ ? currentFolderPath_ : ScreenshotFiles::detectedFolder();
}

void ScreenshotWatcher::chooseFolder(const QString& path)
{
    if (path.isEmpty())
        return;
    QSettings settings;
    // Stored absolute, so the choice doesn't depend on the working directory of a later run.
    settings.setValue(QString::fromLatin1(bookmarkKey), QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        printLine(QStringLiteral("Failed to save bookmark: cannot write ") + settings.fileName());
    refreshAccess();
    if (watchRequested_) {
        // beginWatching returns at once while the timer runs, so the old watch must end first. The
        // restart also takes a new start time.
        endWatching();
        beginWatching();
    }
}

void ScreenshotWatcher::checkFolderAccess()
{
    // Losing access does not end a running watch: the condition below needs hasAccess_, so polling
    // goes on and can pick the folder up again.
    refreshAccess();
    // A folder that became usable (made, or mounted) is watched from now on.
    if (watchRequested_ && hasAccess_ && (!isWatching() || watchedFolder_ != currentFolderPath_)) {
        endWatching();
        beginWatching();
    }
}

void ScreenshotWatcher::refreshAccess()
{
    const QString stored = QSettings().value(QString::fromLatin1(bookmarkKey)).toString();
    // A stored choice wins even when it is unusable; the detected folder is used only when nothing
    // is stored.
    const QString folder = stored.isEmpty() ? ScreenshotFiles::detectedFolder() : stored;
    const bool usable = isUsableFolder(folder);
    const QString shownPath = usable ? folder : QString();
    if (usable == hasAccess_ && shownPath == currentFolderPath_)
        return;
    hasAccess_ = usable;
    currentFolderPath_ = shownPath;
    emit folderAccessChanged();
}

void ScreenshotWatcher::startWatching()
{
    // Set before the attempt and kept if it fails, so chooseFolder or checkFolderAccess can start
    // watching later.
    watchRequested_ = true;
    beginWatching();
}

void ScreenshotWatcher::stopWatching()
{
    watchRequested_ = false;
    endWatching();
}

void ScreenshotWatcher::beginWatching()
{
    if (isWatching())
        return;
    refreshAccess();
    if (!hasAccess_) {
        printLine(QStringLiteral("ScreenshotWatcher: No folder access permission, showing notification"));
        notifications_.post(permissionTitle, permissionBody, permissionTag);
        return;
    }
    printLine(QStringLiteral("ScreenshotWatcher: Starting to watch directory: ") + currentFolderPath_);
    watchedFolder_ = currentFolderPath_;
    // The start time and the empty name sets belong to one watch period; they are reset before the
    // first poll can run.
    watchStartTime_ = ScreenshotFiles::fileSystemNow();
    processedFiles_.clear();
    settledNames_.clear();
    listingFailed_ = false;
    folderWatcher_.addPath(watchedFolder_);
    // isWatching reads this timer, so it must run before the signal tells listeners to look.
    pollTimer_.start();
    emit isWatchingChanged();
}

void ScreenshotWatcher::endWatching()
{
    if (const QStringList watched = folderWatcher_.directories(); !watched.isEmpty())
        folderWatcher_.removePaths(watched);
    // Read before the timer stops, or the change would never be signalled. Settle timers already
    // running are left alone, so a screenshot found before the stop is still carried through.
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
    // A burst of folder changes collapses into one poll on the next pass of the event loop.
    if (pollQueued_)
        return;
    pollQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        pollQueued_ = false;
        checkForNewScreenshots();
    });
}

void ScreenshotWatcher::checkForNewScreenshots()
{
    // A queued poll can fire after watching ended, when there is no start time to compare with.
    if (!watchStartTime_ || watchedFolder_.isEmpty())
        return;
    const QByteArray folder = QFile::encodeName(watchedFolder_);
    DIR* listing = ::opendir(folder.constData());
    if (!listing) {
        reportListingFailure(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (listingFailed_) {
        listingFailed_ = false;
        printLine(QStringLiteral("ScreenshotWatcher: Screenshot folder readable again: ") + watchedFolder_);
        // A folder made anew may be another inode; watch that one.
        folderWatcher_.removePath(watchedFolder_);
        folderWatcher_.addPath(watchedFolder_);
    }
    // One listing; a stat only for names not yet looked at.
    while (const dirent* entry = ::readdir(listing)) {
        // No copy of a name already settled: most of a big folder.
        if (settledNames_.contains(QByteArray::fromRawData(entry->d_name, qsizetype(std::strlen(entry->d_name)))))
            continue;
        // readdir may overwrite its entry on the next call, so a name that is kept needs its own
        // copy of the bytes.
        const QByteArray rawName(entry->d_name);
        const QString name = QFile::decodeName(rawName);
        if (!ScreenshotFiles::isScreenshotName(name) || processedFiles_.contains(name)) {
            settledNames_.insert(rawName);
            continue;
        }
        const QByteArray path = folder + '/' + rawName;
        // A failed look leaves the name unsettled, so a later poll tries again if it is listed.
        const auto facts = ScreenshotFiles::examine(path);
        if (!facts)
            continue;  // gone between listing and look: nothing to stage
        if (!facts->isRegular || !ScreenshotFiles::isLater(facts->createdAt, *watchStartTime_)) {
            settledNames_.insert(rawName);
            continue;
        }
        // Marked before settling begins: settling can outlast the poll interval, and the next poll
        // would otherwise stage the same file twice.
        settledNames_.insert(rawName);
        processedFiles_.insert(name);
        printLine(QStringLiteral("ScreenshotWatcher: New screenshot detected: ") + name);
        const QString pendingId = pending_.append(name);
        settle(QFile::decodeName(path), pendingId, facts->size, 1);
    }
    ::closedir(listing);
}

void ScreenshotWatcher::reportListingFailure(const QString& reason)
{
    // One message per outage; the flag clears when a listing works again.
    if (listingFailed_)
        return;
    listingFailed_ = true;
    printLine(QStringLiteral("ScreenshotWatcher: Cannot read the screenshot folder %1: %2").arg(watchedFolder_, reason));
}

// A screenshot tool may still be writing when the name appears: the file is
// staged only once its size held still over a whole settle delay.
void ScreenshotWatcher::settle(const QString& path, const QString& pendingId, qint64 lastSize, int round)
{
    // For example, 100 bytes at detection and 300 after 500 ms starts round 2; still 300 at 1000
    // ms, and the file is added. Having this as context drops the timer if the watcher is
    // destroyed.
    QTimer::singleShot(settleDelayMs, this, [this, path, pendingId, lastSize, round] {
        const QString name = QFileInfo(path).fileName();
        const auto facts = ScreenshotFiles::examine(QFile::encodeName(path));
        if (!facts || !facts->isRegular) {
            printLine(QStringLiteral("ScreenshotWatcher: Screenshot gone before it was added: ") + name);
            pending_.remove(pendingId);
            emit screenshotHandled(name, false);
            return;
        }
        if (facts->size == lastSize) {
            addScreenshot(path, pendingId);
            return;
        }
        // Rounds count from 1, so a file whose size differs at every check is given up after 120
        // delays of 500 ms, about a minute.
        if (round >= maxSettleRounds) {
            printLine(QStringLiteral("ScreenshotWatcher: Screenshot still being written, not added: ") + name);
            pending_.remove(pendingId);
            emit screenshotHandled(name, false);
            return;
        }
        settle(path, pendingId, facts->size, round + 1);
    });
}

void ScreenshotWatcher::addScreenshot(const QString& path, const QString& pendingId)
{
    printLine(QStringLiteral("ScreenshotWatcher: Adding screenshot to Corvelle: ") + path);
    const QString name = QFileInfo(path).fileName();
    // The reply may arrive after the watcher is gone, so the callbacks check this pointer before
    // touching members.
    QPointer<ScreenshotWatcher> self(this);
    // Checked: a file the daemon refused is not announced as added.
    connector_.sendCheckedRequest(QStringLiteral("files.add"), {{QStringLiteral("file_path"), path}})
        .then([self, pendingId, name] {
            if (!self)
                return;
            printLine(QStringLiteral("ScreenshotWatcher: Successfully added screenshot"));
            self->pending_.remove(pendingId);
            self->notifications_.post(addedTitle, name);
            emit self->screenshotHandled(name, true);
        })
        .onFailed([self, pendingId, name](const DaemonError& error) {
            printLine(QStringLiteral("ScreenshotWatcher: Failed to add screenshot: ") + error.description());
            if (!self)
                return;
            // The name stays in the processed set, so a refused file is not tried again in this
            // watch period.
            self->pending_.remove(pendingId);
            emit self->screenshotHandled(name, false);
        });
}

}  // namespace corvelle
