#pragma once

#include "services/pending_screenshots.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <ctime>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace corvelle {

class DaemonConnector;
class DesktopNotifications;

// Stages every new screenshot: while watching, it looks into the screenshot
// folder once a second (and at once when the folder changes), and each new
// file named like a screenshot, made after watching began, is staged once
// its size has stopped changing. The folder is the one chosen in settings,
// else the one the desktop saves screenshots to.
class ScreenshotWatcher : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isWatching READ isWatching NOTIFY isWatchingChanged)
    Q_PROPERTY(bool hasScreenshotFolderAccess READ hasScreenshotFolderAccess NOTIFY folderAccessChanged)
    Q_PROPERTY(QString currentFolderPath READ currentFolderPath NOTIFY folderAccessChanged)
    Q_PROPERTY(corvelle::PendingScreenshotList* pendingScreenshots READ pendingScreenshots CONSTANT)

public:
    static constexpr const char* bookmarkKey = "screenshotFolderBookmark";
    static constexpr int pollIntervalMs = 1000;
    static constexpr int settleDelayMs = 500;
    // A file still growing after this many settle delays is given up.
    static constexpr int maxSettleRounds = 120;

    static ScreenshotWatcher& shared();
    static ScreenshotWatcher* create(QQmlEngine*, QJSEngine*);

    ScreenshotWatcher(DaemonConnector& connector, DesktopNotifications& notifications, QObject* parent = nullptr);

    bool isWatching() const { return pollTimer_.isActive(); }
    bool hasScreenshotFolderAccess() const { return hasAccess_; }
    QString currentFolderPath() const { return currentFolderPath_; }
    PendingScreenshotList* pendingScreenshots() { return &pending_; }
    const QSet<QString>& processedFiles() const { return processedFiles_; }

    // Where the folder chooser opens: the folder in use, else the detected one.
    Q_INVOKABLE QString suggestedFolder() const;
    // The user's folder choice, saved and put to use at once: watching moves
    // to it when the application watches.
    Q_INVOKABLE void chooseFolder(const QString& path);
    // Whether the folder is usable now; one that became so is watched at once
    // when the application watches.
    Q_INVOKABLE void checkFolderAccess();

    void startWatching();
    void stopWatching();
    void checkForNewScreenshots();

signals:
    void isWatchingChanged();
    void folderAccessChanged();
    // One staging finished, staged or failed (for tests and benchmarks).
    void screenshotHandled(const QString& fileName, bool staged);

private:
    void refreshAccess();
    void beginWatching();
    void endWatching();
    void queuePoll();
    void settle(const QString& path, const QString& pendingId, qint64 lastSize, int round);
    void addScreenshot(const QString& path, const QString& pendingId);
    void reportListingFailure(const QString& reason);

    DaemonConnector& connector_;
    DesktopNotifications& notifications_;
    PendingScreenshotList pending_;
    bool hasAccess_ = false;
    QString currentFolderPath_;
    // The launch asked to watch: a folder chosen later starts watching at once.
    bool watchRequested_ = false;
    QTimer pollTimer_;
    QFileSystemWatcher folderWatcher_;
    bool pollQueued_ = false;
    std::optional<timespec> watchStartTime_;
    QString watchedFolder_;
    QSet<QString> processedFiles_;
    // Names looked at once and not screenshots of this period (other files,
    // older screenshots): a poll of a big folder skips them without a stat.
    QSet<QByteArray> settledNames_;
    bool listingFailed_ = false;
};

}  // namespace corvelle
