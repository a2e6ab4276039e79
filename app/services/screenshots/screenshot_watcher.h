// SPDX-License-Identifier: MIT
#pragma once

#include "services/application/file_system_threads.h"
#include "services/screenshots/folder_changes.h"
#include "services/screenshots/pending_screenshots.h"
#include "services/screenshots/screenshot_files.h"
#include "services/screenshots/screenshot_staging.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <ctime>
#include <optional>

namespace corvelle {

class DaemonConnector;
class DesktopNotifications;

// Stages every new screenshot: while watching, it looks into the screenshot
// folder once a second (and at once when the folder changes), and each new
// regular file named like a screenshot, made after watching began, is
// handed to ScreenshotStaging, told also by name when a file's writer is
// done with it, so it is staged then. The folder is the one chosen in settings,
// else the one the desktop saves screenshots to.
//
// That folder may lie on a network share that stopped answering, where a
// look at it blocks until the share answers. So every call that names a
// path (the folder's usability, the listing and its stats, the settle
// checks, the setting of the kernel's change watch) runs on
// FileSystemThreads, with their time limit; the main thread only asks,
// reads the change notices the kernel has queued, and applies the answers.
// One look into the folder at a time: a dead share holds one thread, and
// the polls meanwhile are merged into one that follows it.
class ScreenshotWatcher : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isWatching READ isWatching NOTIFY isWatchingChanged)
    Q_PROPERTY(bool hasScreenshotFolderAccess READ hasScreenshotFolderAccess NOTIFY folderAccessChanged)
    Q_PROPERTY(QString currentFolderPath READ currentFolderPath NOTIFY folderAccessChanged)
    Q_PROPERTY(corvelle::PendingScreenshotList* pendingScreenshots READ pendingScreenshots CONSTANT)

public:
    static constexpr const char* bookmarkKey = "screenshotFolderBookmark";
    static constexpr int pollIntervalMs = 1000;
    static constexpr int settleDelayMs = ScreenshotStaging::settleDelayMs;
    static constexpr int maxPlaceholders = ScreenshotStaging::maxPlaceholders;
    static constexpr int namedLinesPerBurst = ScreenshotStaging::namedLinesPerBurst;
    // Screenshots one look into the folder hands on at most; a burst of
    // thousands is found by several looks in a row.
    static constexpr int maxFoundPerScan = 500;

    static ScreenshotWatcher& shared();

    // `settleDelayMs`: how long the size of a file its writer was not seen
    // to finish must hold still.
    ScreenshotWatcher(DaemonConnector& connector, DesktopNotifications& notifications,
                      int settleDelayMs = ScreenshotWatcher::settleDelayMs, QObject* parent = nullptr);
    ~ScreenshotWatcher() override;

    bool isWatching() const { return pollTimer_.isActive(); }
    bool hasScreenshotFolderAccess() const { return hasAccess_; }
    QString currentFolderPath() const { return currentFolderPath_; }
    PendingScreenshotList* pendingScreenshots() { return &pending_; }
    const QSet<QString>& processedFiles() const { return processedFiles_; }

    // Where the folder chooser opens: the folder in use, else the one last
    // detected (detection runs with each check of an unusable folder).
    Q_INVOKABLE QString suggestedFolder() const;
    // The user's folder choice, saved and put to use as soon as it is known
    // usable: watching moves to it when the application watches.
    Q_INVOKABLE void chooseFolder(const QString& path);
    // Whether the folder is usable now; one that became so is watched as
    // soon as that is known, when the application watches.
    Q_INVOKABLE void checkFolderAccess();

    // Watching begins once the folder is known usable; screenshots made
    // since this call count.
    void startWatching();
    void stopWatching();
    // Starts a look into the folder, or asks for one more after the look
    // under way.
    void checkForNewScreenshots();

signals:
    void isWatchingChanged();
    void folderAccessChanged();
    // One staging finished, staged or failed (for tests and benchmarks).
    void screenshotHandled(const QString& fileName, bool staged);
    // A look into the folder answered and was applied (for benchmarks).
    void folderScanned();

private:
    struct Access {
        QString folder;
        bool usable = false;
        QString detected;  // the detected folder, when it was looked for
    };
    // What an access check leads to once answered; each includes the ones before.
    enum class AfterCheck { nothing, watchIfNew, start, restart };
    struct AccessCheck {
        QString stored;  // the folder in settings; empty: the detected one
        AfterCheck after = AfterCheck::nothing;
        timespec askedAt{};
        quint64 number = 0;
        // Asked again while this check was under way: check once more after it.
        bool again = false;
    };

    void checkAccess(AfterCheck after);
    void startAccessCheck();
    void onAccessChecked(quint64 number, const std::optional<Access>& access);
    void follow(AfterCheck after, const timespec& askedAt);
    void beginWatching(const timespec& since);
    void endWatching();
    void queuePoll();
    void onWriterFinished(const QByteArray& name);
    void onWritten(const QByteArray& name);
    // The screenshot at `name` in the watched folder; empty for another name.
    QString screenshotPath(const QByteArray& name) const;
    void onScanned(quint64 period, const std::optional<ScreenshotFiles::Scan>& scan);
    void apply(const ScreenshotFiles::Scan& scan);
    void reportListingFailure(const QString& reason);

    DesktopNotifications& notifications_;
    PendingScreenshotList pending_;
    bool hasAccess_ = false;
    QString currentFolderPath_;
    // Where the folder chooser opens without a usable folder; the last one
    // detected, or where detection ends when none answered yet.
    QString detectedFolder_;
    // The launch asked to watch: a folder chosen later starts watching at once.
    bool watchRequested_ = false;
    std::optional<AccessCheck> accessCheck_;
    quint64 accessChecks_ = 0;
    QTimer pollTimer_;
    // Closed first when the watcher goes, so no answer comes after.
    FileSystemThreads threads_;
    FolderChanges folderChanges_;
    ScreenshotStaging staging_;
    bool pollQueued_ = false;
    // Each watching period's answers are its own: one that comes after the
    // folder changed or watching stopped is dropped.
    quint64 period_ = 0;
    bool scanning_ = false;
    bool scanAgain_ = false;
    std::optional<timespec> watchStartTime_;
    QString watchedFolder_;
    QSet<QString> processedFiles_;
    // Names looked at once and not screenshots of this period (other files,
    // older screenshots): a poll of a big folder skips them without a stat.
    QSet<QByteArray> settledNames_;
    bool listingFailed_ = false;
};

}  // namespace corvelle
