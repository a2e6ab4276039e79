// SPDX-License-Identifier: MIT
// The screenshot watcher on a real folder with the real daemon, announcing
// through a notification server on a private session bus; and a real file
// system that never answers, standing for a network share whose server has gone.

#include "services/application/desktop_notifications.h"
#include "services/screenshots/screenshot_files.h"
#include "services/screenshots/screenshot_watcher.h"
#include "stuck_file_system.h"
#include "test_support.h"

#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>
#include <QObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

#include <cstdio>
#include <unistd.h>

namespace corvelle::testing {

// Starts before the application object, so the session bus Qt opens is this one.
// It starts no service on demand: with the system's service files, a call
// made while no server of the test's was registered started dunst, which
// then held the notification name (whenever the runner had a display).
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        QFile config(configFolder_.filePath("session-bus.conf"));
        if (!configFolder_.isValid() || !config.open(QIODevice::WriteOnly)
            || config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig>\n"
                            "  <type>session</type>\n"
                            "  <listen>unix:tmpdir=/tmp</listen>\n"
                            "  <auth>EXTERNAL</auth>\n"
                            "  <policy context=\"default\">\n"
                            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                            "    <allow eavesdrop=\"true\"/>\n"
                            "    <allow own=\"*\"/>\n"
                            "  </policy>\n"
                            "</busconfig>\n")
                   < 0)
            qFatal("cannot write the bus configuration");
        config.close();
        bus_.setProgram("dbus-daemon");
        bus_.setArguments({"--config-file=" + config.fileName(), "--nofork", "--nosyslog", "--print-address=1"});
        bus_.start();
        if (bus_.waitForStarted() && bus_.waitForReadyRead(10000))
            address_ = QString::fromUtf8(bus_.readLine().trimmed());
        if (address_.isEmpty())
            qFatal("dbus-daemon did not start");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    }
    ~PrivateSessionBus()
    {
        bus_.terminate();
        bus_.waitForFinished();
    }
    QString address() const { return address_; }

private:
    QTemporaryDir configFolder_;
    QProcess bus_;
    QString address_;
};

// Plays the desktop's notification service: it records each Notify call in `shown` and answers
// with an id as a real server would. The class info gives the exported slots the standard
// interface name; without it Qt would derive a name from the class and callers would not find
// Notify.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // `replacesId` is what the caller sent, `id` is what it was answered; comparing them across
    // entries shows whether one notification took the place of another.
    struct Shown {
        uint replacesId;
        QString summary;
        QString body;
        uint id;
    };

    // A connection of its own, so that the server is another client on the bus than the code under
    // test, which it then hears over the bus like any other program.
    explicit NotificationServer(const QString& busAddress)
        : connection_(QDBusConnection::connectToBus(busAddress, QStringLiteral("notification-server")))
    {
    }
    ~NotificationServer() override { stop(); }

    // The object is registered before the name, so whoever sees the name appear finds an object
    // behind it. If the object cannot be registered, the name is not claimed.
    bool start()
    {
        return connection_.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots)
            && connection_.registerService("org.freedesktop.Notifications");
    }
    // The name goes first, the reverse of start(). Both must be undone by hand, because destroying
    // a QDBusConnection object does not close the named connection behind it.
    void stop()
    {
        connection_.unregisterService("org.freedesktop.Notifications");
        connection_.unregisterObject("/org/freedesktop/Notifications");
    }

    // In order of arrival and never cleared; init() makes a new server for each test instead.
    QList<Shown> shown;

public slots:
    // Qt derives the D-Bus signature from these parameter types, so the unused ones must stay, in
    // this order, for a standard Notify call to match.
    uint Notify(const QString&, uint replacesId, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        // A call with replacesId 0 gets a fresh id: the first gets 1 and nextId_ becomes 2. A
        // later call with replacesId 1 is answered 1 again and uses up no id.
        const uint id = replacesId ? replacesId : nextId_++;
        shown.append({replacesId, summary, body, id});
        return id;
    }

private:
    QDBusConnection connection_;
    // Starts at 1 because 0 in a Notify call means that nothing is replaced.
    uint nextId_ = 1;
};

}  // namespace corvelle::testing

using namespace corvelle;
using namespace corvelle::testing;
using namespace std::chrono_literals;

namespace {

// Longer than any test: a file its writer was not seen to finish is never
// staged while the test runs.
constexpr int endlessSettleMs = 3600 * 1000;

// Makes this test binary act as the application quitting with a scan held.
constexpr const char* quitProbeFlag = "--quit-while-scanning";
// Set once in main(), before the tests run. The tests that mount a dead file system skip
// themselves while it is false.
bool privateMounts = false;

// The file is closed when this returns, so to the watcher its writer is finished. A failed open
// marks the test as failed but returns only from this helper; the calling test goes on to its next
// check.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

// Past the coarse clock's tick, so a file made now is newer than the watch start.
void pastWatchStart()
{
    QTest::qWait(20);
}

// Threads of this process waiting in the kernel for an answer, here from
// the dead file system: the held calls, counted by the threads they hold
// (calls on one name may share a single request to the file system).
int heldThreads()
{
    int held = 0;
    // The kernel keeps one directory here for each thread of the process.
    const QDir tasks("/proc/self/task");
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + "/stat"));
        // A thread may end between the listing and this open; it holds nothing any more and is
        // passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The state follows the name in parentheses, which may hold anything.
        const QByteArray text = stat.readAll();
        // In "12 (a) b) D 1" the last parenthesis is the one after b, and the state letter stands
        // two characters further on. Searching for the first one would be misled by the name. D is
        // the kernel's uninterruptible sleep.
        const qsizetype nameEnd = text.lastIndexOf(')');
        held += nameEnd >= 0 && text.mid(nameEnd + 2, 1) == "D" ? 1 : 0;
    }
    return held;
}

// The application's shape in small: watch the folder, say so once watching,
// stop and quit when told, and return from main(), so the test sees whether
// quitting waits for a scan.
int quitWhileScanning(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The test process uses other names, so the bookmark written below goes to a separate settings
    // file and leaves the test's own alone. HOME and XDG_CONFIG_HOME come from the test through
    // the environment.
    QCoreApplication::setOrganizationName("CorvelleQuitProbe");
    QCoreApplication::setApplicationName("CorvelleQuitProbe");
    // main() calls this only with exactly three arguments, so argv[2], the folder, is there.
    QSettings().setValue(ScreenshotWatcher::bookmarkKey, QString::fromLocal8Bit(argv[2]));
    DaemonConnector connector;  // never connected: nothing is staged here
    DesktopNotifications notifications;
    ScreenshotWatcher watcher(connector, notifications);
    // Connected before startWatching(), so the change to watching cannot be missed.
    QObject::connect(&watcher, &ScreenshotWatcher::isWatchingChanged, [&watcher] {
        if (watcher.isWatching()) {
            std::puts("watching");
            // Standard output is a pipe here and so buffered in full; without the flush the test
            // would wait for a line still held in this process.
            std::fflush(stdout);
        }
    });
    watcher.startWatching();
    // Fires on any input, and at the end of input as well. What was sent is not read, so the
    // wording of the command does not matter.
    QSocketNotifier quitCommand(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&quitCommand, &QSocketNotifier::activated, &app, [&] {
        watcher.stopWatching();
        app.quit();
    });
    return app.exec();
}

}  // namespace

// The daemon and its connector are started once and shared by the tests, while init() makes a
// fresh notification server, notifier and folder for each of them. A test makes its own watcher as
// a local through watcherOn(), so the watcher is gone before cleanup() destroys the notifier it
// refers to. Tests that kill or flood a daemon start one of their own.
class TestScreenshotWatcher : public QObject {
    Q_OBJECT

public:
    explicit TestScreenshotWatcher(QString busAddress) : busAddress_(std::move(busAddress)) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // The first argument of screenshotHandled is the file name and the second whether it was
    // staged; the tests below lean on both.
    void aNewScreenshotIsStagedOnceAndAnnounced();
    void everyDesktopsNamesAreStagedEvenInOneSecond();
    void otherFilesAreNeverStaged();
    void aLinkNamedLikeAScreenshotIsNeverStaged_data();
    void aLinkNamedLikeAScreenshotIsNeverStaged();
    void aBurstIsStagedInBatchesWithOneNotification();
    void aBurstWithTheDaemonDownPrintsFewLines();
    void aSlowlyWrittenFileIsStagedOnceComplete();
    void aFinishedScreenshotIsStagedWithoutTheSettle_data();
    void aFinishedScreenshotIsStagedWithoutTheSettle();
    void aFileWrittenInTwoPassesIsStagedOnceComplete();
    void aFileStillOpenIsStagedOnlyOnceClosed();
    void aCloseBeforeLostNoticesCountsForNothing();
    void withTheDaemonDownThePlaceholderGoesWithoutRetry();
    void aFolderChosenAtRunTimeIsWatchedAtOnce();
    void noUsableFolderShowsOneReplacedNotification();
    void aVanishedFolderIsReportedOnceAndWatchedWhenBack();
    void withoutANotificationServerALineIsPrinted();
    void detectedFolder_data();
    void detectedFolder();
    void aBigFolderIsPolledWithoutLookingAtOldFiles();
    void aFolderThatStopsAnsweringHoldsUpNothing();
    void aFolderOnADeadShareHoldsUpNothing_data();
    void aFolderOnADeadShareHoldsUpNothing();
    void quitWithAScanHeldReturnsPromptly();

private:
    // A watcher on `folder`, chosen in settings, as the application makes it.
    std::unique_ptr<ScreenshotWatcher> watcherOn(const QString& folder, DaemonConnector& connector,
                                                 int settleDelayMs = ScreenshotWatcher::settleDelayMs);
    // Counts in the connector's copy of the daemon's list, so a caller waits for the number
    // instead of reading it straight after a staging.
    int stagedCount(const QString& path) const;
    QStringList shownSummaries() const;
    int announcedScreenshots() const;

    QString busAddress_;
    // Declared before connector_, so the connector is destroyed while its daemon is still there.
    std::unique_ptr<Daemon> daemon_;
    std::unique_ptr<DaemonConnector> connector_;
    std::unique_ptr<NotificationServer> server_;
    std::unique_ptr<DesktopNotifications> notifications_;
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestScreenshotWatcher::initTestCase()
{
    daemon_ = std::make_unique<Daemon>();
    daemon_->start();
    connector_ = std::make_unique<DaemonConnector>(daemon_->url());
    connectAndWait(*connector_);
}

void TestScreenshotWatcher::init()
{
    // The daemon outlives each test, and many tests compare the size of the whole list, so entries
    // left by the last test would make them fail.
    await(connector_->clearAllFiles());
    await(connector_->sendRequest("ping"));
    // The awaited answers are not enough: stagedCount() reads the connector's own list, and that
    // is what has to be empty.
    QVERIFY(waitFor([this] { return connector_->fileReferences().isEmpty(); }));
    server_ = std::make_unique<NotificationServer>(busAddress_);
    // Started before the notifier is made, so a server is on the bus from the notifier's first
    // moment.
    QVERIFY(server_->start());
    notifications_ = std::make_unique<DesktopNotifications>();
    // Assigning the new folder deletes the previous one with its files.
    folder_ = std::make_unique<QTemporaryDir>();
    // A test that makes its watcher without watcherOn() depends on this: with no folder chosen the
    // watcher has to find one itself.
    QSettings().remove(ScreenshotWatcher::bookmarkKey);
}

// Destroying the server gives up its bus name, so the next init() can claim it again.
void TestScreenshotWatcher::cleanup()
{
    server_.reset();
    notifications_.reset();
}

// The setting is written before the watcher is made, so the folder is there from the start and
// chooseFolder() is left to the tests about choosing. The connector is passed in because some
// tests use one that is offline or belongs to another daemon.
std::unique_ptr<ScreenshotWatcher> TestScreenshotWatcher::watcherOn(const QString& folder, DaemonConnector& connector,
                                                                    int settleDelayMs)
{
    QSettings().setValue(ScreenshotWatcher::bookmarkKey, folder);
    return std::make_unique<ScreenshotWatcher>(connector, *notifications_, settleDelayMs);
}

int TestScreenshotWatcher::stagedCount(const QString& path) const
{
    // Counted instead of looked up, so that a file staged twice shows as 2 and fails the tests
    // that expect 1.
    int count = 0;
    for (const FileReference& file : connector_->fileReferences())
        count += file.filePath == path ? 1 : 0;
    return count;
}

QStringList TestScreenshotWatcher::shownSummaries() const
{
    QStringList summaries;
    for (const auto& shown : server_->shown)
        summaries << shown.summary;
    return summaries;
}

// One notification names its screenshot; one for several counts them.
int TestScreenshotWatcher::announcedScreenshots() const
{
    int count = 0;
    for (const auto& shown : server_->shown) {
        // How many notifications a group of files gets depends on timing, so the tests add up
        // files. One "Screenshot Added" and one "Screenshots Added" whose body begins with "7 "
        // make 8. Other summaries count for nothing.
        if (shown.summary == "Screenshot Added to Corvelle")
            count += 1;
        else if (shown.summary == "Screenshots Added to Corvelle")
            count += shown.body.section(' ', 0, 0).toInt();
    }
    return count;
}

void TestScreenshotWatcher::aNewScreenshotIsStagedOnceAndAnnounced()
{
    auto watcher = watcherOn(folder_->path(), *connector_);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    // Captured before watching starts, because the line about the watched directory is part of the
    // expected text.
    CapturedStdout out;
    watcher->startWatching();
    QTRY_VERIFY(watcher->isWatching());
    pastWatchStart();
    const QString name = "Screenshot from 2024-05-01 10-20-30.png";
    const QString path = folder_->filePath(name);
    writeFile(path, pngBytes(40, 30));

    // A placeholder while it settles, gone once it is staged.
    QVERIFY(waitFor([&] { return watcher->pendingScreenshots()->count() == 1; }));
    QCOMPARE(watcher->pendingScreenshots()->items().first().fileName, name);
    QVERIFY(handled.wait(5000));
    QCOMPARE(handled.first().at(1).toBool(), true);
    QCOMPARE(watcher->pendingScreenshots()->count(), 0);
    QVERIFY(watcher->processedFiles().contains(name));
    QVERIFY(waitFor([&] { return stagedCount(path) == 1; }));
    // The notification travels over the bus and may arrive after the file shows in the daemon's
    // list, so it gets a wait of its own.
    QVERIFY(waitFor([&] { return server_->shown.size() == 1; }));
    QCOMPARE(server_->shown.first().summary, QString("Screenshot Added to Corvelle"));
    QCOMPARE(server_->shown.first().body, name);
    QCOMPARE(server_->shown.first().replacesId, 0u);

    // Later polls leave it alone.
    QTest::qWait(2 * ScreenshotWatcher::pollIntervalMs + 200);
    QCOMPARE(handled.size(), 1);
    QCOMPARE(stagedCount(path), 1);
    QCOMPARE(server_->shown.size(), 1);
    // The whole output is compared, so an extra, missing or reordered line fails.
    const QString expected = "ScreenshotWatcher: Starting to watch directory: " + folder_->path() + "\n"
        "ScreenshotWatcher: New screenshot detected: " + name + "\n"
        "ScreenshotWatcher: Adding screenshot to Corvelle: " + path + "\n"
        "ScreenshotWatcher: Successfully added screenshot\n";
    QCOMPARE(out.text(), expected);

    watcher->stopWatching();
    QVERIFY(!watcher->isWatching());
    // Stopping forgets the names already handled.
    QVERIFY(watcher->processedFiles().isEmpty());
}

void TestScreenshotWatcher::everyDesktopsNamesAreStagedEvenInOneSecond()
{
    // Four styles of name, each plain and with the suffix for a second shot, and all for 10:20:30
    // on the same day. A watcher that told screenshots apart by their time alone would stage one
    // and lose the rest.
    const QStringList names = {
        "Screenshot 2024-05-01 at 10.20.30.png",      "Screenshot 2024-05-01 at 10.20.30 (2).png",
        "Screenshot from 2024-05-01 10-20-30.png",    "Screenshot from 2024-05-01 10-20-30 (2).png",
        "Screenshot_20240501_102030.png",             "Screenshot_20240501_102030-1.png",
        "Screenshot_2024-05-01_10-20-30.png",         "Screenshot_2024-05-01_10-20-30-1.png",
    };
    auto watcher = watcherOn(folder_->path(), *connector_);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    pastWatchStart();
    for (const QString& name : names)
        writeFile(folder_->filePath(name), pngBytes(8, 8));
    QVERIFY(waitFor([&] { return handled.size() == names.size(); }, 10000));
    // Each path is checked by itself; the number of handled signals would not show one file staged
    // twice and another missed.
    for (const QString& name : names)
        QVERIFY2(waitFor([&] { return stagedCount(folder_->filePath(name)) == 1; }), qPrintable(name));
    // The eight may be announced in one notification or in several, so the files are counted, not
    // the notifications.
    QVERIFY(waitFor([&] { return announcedScreenshots() == names.size(); }));
}

void TestScreenshotWatcher::otherFilesAreNeverStaged()
{
    // Made before watching starts: in the folder already, or moved in later.
    const QString before = folder_->filePath("Screenshot from 2024-05-01 09-00-00.png");
    writeFile(before, pngBytes(8, 8));
    QTemporaryDir elsewhere;
    const QString old = elsewhere.filePath("Screenshot from 2024-05-01 08-00-00.png");
    writeFile(old, pngBytes(8, 8));
    // Keeps the files above older than the start of the watch, even on a clock that moves in
    // coarse ticks.
    QTest::qWait(20);

    auto watcher = watcherOn(folder_->path(), *connector_);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    pastWatchStart();
    // Renaming keeps the modification time, so this file arrives during the watch but was written
    // before it.
    QVERIFY(QFile::rename(old, folder_->filePath("Screenshot from 2024-05-01 08-00-00.png")));
    // Each name misses the accepted form in one respect. The two with a newline catch a pattern
    // that lets its end match before a final newline, or lets a dot or space match one in the
    // middle.
    const QStringList ignored = {
        "Screenshot from 2024-05-01 10-20-30.PNG",   // upper-case extension
        "holiday.png",                              // renamed by the user
        "Screenshot from 2024-05-01 10-20-30.jpg",
        "Screenshot from 2024-05-01 10-20-30.png\n",  // a newline after the name
        "Screenshot from 2024-05-01\n10-20-30.png",
        "Screenshot_20240501_102030.png.part",
        "Screenshot from 2024-05-01 10-20-30 (two).png",
    };
    for (const QString& name : ignored)
        writeFile(folder_->filePath(name), pngBytes(8, 8));
    // Named like one, but a folder.
    QVERIFY(QDir(folder_->path()).mkdir("Screenshot_20240501_111111.png"));
    // The one real screenshot, to know the others had their chance.
    const QString real = folder_->filePath("Screenshot_20240501_102030.png");
    writeFile(real, pngBytes(8, 8));

    QVERIFY(handled.wait(5000));
    // The one signal may come before the others have been looked at, so two more polls pass before
    // the counts are taken.
    QTest::qWait(2 * ScreenshotWatcher::pollIntervalMs + 200);
    QCOMPARE(handled.size(), 1);
    QVERIFY(waitFor([&] { return stagedCount(real) == 1; }));
    // Counting the whole list also catches an ignored file staged under some other path.
    QCOMPARE(connector_->fileReferences().size(), 1);
    QCOMPARE(server_->shown.size(), 1);
}

void TestScreenshotWatcher::aLinkNamedLikeAScreenshotIsNeverStaged_data()
{
    QTest::addColumn<bool>("outside");  // where the link points: out of the folder, or into it
    QTest::addColumn<bool>("swapped");  // put in place of a checked screenshot while it settles
    QTest::newRow("to a private file elsewhere") << true << false;
    QTest::newRow("to another file of the folder") << false << false;
    QTest::newRow("swapped in while the screenshot settles") << true << true;
}

// A link must be refused both when it is there from the start and when it replaces a file already
// found. In the second case a check made only at discovery would be out of date by the time of
// staging.
void TestScreenshotWatcher::aLinkNamedLikeAScreenshotIsNeverStaged()
{
    QFETCH(bool, outside);
    QFETCH(bool, swapped);
    QTemporaryDir elsewhere;
    auto watcher = watcherOn(folder_->path(), *connector_);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    QTRY_VERIFY(watcher->isWatching());
    pastWatchStart();
    // Made after watching began, so following the link finds a new file.
    const QString target = outside ? elsewhere.filePath("secret") : folder_->filePath("notes.txt");
    writeFile(target, QByteArray(1000, 's'));
    // Readable by its owner alone, like a private file; the watcher runs as that owner, so
    // permissions would not stop it from following the link.
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString link = folder_->filePath("Screenshot_20240501_102030.png");
    // Still open while swapped, so its writer is not done and it still settles.
    QFile screenshot(link);
    if (swapped) {
        QVERIFY(screenshot.open(QIODevice::WriteOnly));
        screenshot.write(pngBytes(8, 8));
        // Pushes the bytes out of QFile's buffer, so the watcher sees a file with content while it
        // is still open.
        screenshot.flush();
        // The placeholder shows that the real file has been found, so the swap falls between
        // discovery and staging.
        QVERIFY(waitFor([&] { return watcher->pendingScreenshots()->count() == 1; }));
        const QString made = folder_->filePath("link.tmp");
        QVERIFY(QFile::link(target, made));
        // rename(2) replaces the name in one step, so there is no moment without a file.
        // QFile::rename() would not do, as it refuses to overwrite an existing file.
        QVERIFY(::rename(QFile::encodeName(made), QFile::encodeName(link)) == 0);
    } else {
        QVERIFY(QFile::link(target, link));
    }
    const QString real = folder_->filePath("Screenshot_20240501_102031.png");
    writeFile(real, pngBytes(8, 8));

    QVERIFY(waitFor([&] { return stagedCount(real) == 1; }));
    // Long enough for the link to have been staged, had it counted.
    QTest::qWait(2 * ScreenshotWatcher::pollIntervalMs + 2 * ScreenshotWatcher::settleDelayMs);
    QCOMPARE(stagedCount(link), 0);
    QCOMPARE(connector_->fileReferences().size(), 1);
    // In the swapped case the screenshot already had a placeholder, so it ends with a signal of
    // failure beside the real one's success. A link there from the start is not taken up at all
    // and gives no signal.
    QCOMPARE(handled.size(), swapped ? 2 : 1);
    // Success must be reported for the real file's name and for no other; the two sides are both
    // true or both false.
    for (const QList<QVariant>& each : handled)
        QCOMPARE(each.at(1).toBool(), each.at(0).toString() == QFileInfo(real).fileName());
    QVERIFY(waitFor([&] { return server_->shown.size() == 1; }));
    QCOMPARE(server_->shown.first().body, QFileInfo(real).fileName());
    QCOMPARE(watcher->pendingScreenshots()->count(), 0);
}

void TestScreenshotWatcher::aBurstIsStagedInBatchesWithOneNotification()
{
    // Enough that a request, a notification and a placeholder for each, all
    // at once, swamp the daemon, the notification server and the views. The
    // daemon sends the whole list after each file, so under the sanitizers
    // its answers to a batch of a thousand-file list pass the request time
    // limit: fewer files there.
    const int burst = qEnvironmentVariable("CORVELLE_SANITIZED") == "1" ? 300 : 1000;
    // A daemon of its own, so the next tests need not remove them all.
    Daemon daemon;
    daemon.start();
    DaemonConnector connector(daemon.url());
    connectAndWait(connector);
    auto watcher = watcherOn(folder_->path(), connector);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    int mostPlaceholders = 0;
    PendingScreenshotList* pending = watcher->pendingScreenshots();
    // Taken at each change of the list, since a peak between two looks at the count would
    // otherwise be missed.
    connect(pending, &PendingScreenshotList::countChanged, this,
            [&] { mostPlaceholders = std::max(mostPlaceholders, pending->count()); });
    watcher->startWatching();
    QTRY_VERIFY(watcher->isWatching());
    pastWatchStart();
    // Made after watching began, beside the folder, then moved in at once.
    QTemporaryDir beside;
    const QByteArray image = pngBytes(8, 8);
    QStringList names;
    for (int i = 0; i < burst; ++i) {
        // Starting from 100000 keeps the number at six digits, as in a real name: i = 999 gives
        // 100999.
        names << QString("Screenshot_20240501_%1.png").arg(100000 + i);
        writeFile(beside.filePath(names.last()), image);
    }
    CapturedStdout out;
    for (const QString& name : names)
        QVERIFY(QFile::rename(beside.filePath(name), folder_->filePath(name)));

    // The main thread answers its timer all the while.
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setInterval(20);
    connect(&tick, &QTimer::timeout, this, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    tick.start();
    // The ticks come only while the event loop runs, so this wait is what measures the main thread
    // during the staging.
    QVERIFY(waitFor([&] { return handled.size() == burst; }, 240000));
    tick.stop();
    QVERIFY2(longestGap < 1000, qPrintable(QString("the main thread did not answer for %1 ms").arg(longestGap)));
    for (const QList<QVariant>& each : handled)
        QVERIFY2(each.at(1).toBool(), qPrintable(each.at(0).toString()));

    // Every one staged in the daemon, once.
    QVERIFY(waitFor([&] { return connector.fileReferences().size() == burst; }));
    QSet<QString> staged;
    for (const FileReference& file : connector.fileReferences())
        staged.insert(file.filePath);
    for (const QString& name : names)
        QVERIFY2(staged.contains(folder_->filePath(name)), qPrintable(name));

    // Announced together, shown a few at a time, printed in a few lines.
    QVERIFY(waitFor([&] { return announcedScreenshots() == burst; }));
    QVERIFY2(server_->shown.size() <= 3, qPrintable(shownSummaries().join(", ")));
    QVERIFY2(mostPlaceholders <= ScreenshotWatcher::maxPlaceholders, qPrintable(QString::number(mostPlaceholders)));
    QCOMPARE(pending->count(), 0);
    const QString text = out.text();
    QVERIFY2(text.count('\n') <= 100, qPrintable(text.left(2000)));
    // Only the first few files of a burst get lines of their own; the others have to be summed up.
    QCOMPARE(text.count("ScreenshotWatcher: Successfully added screenshot\n"),
             int(ScreenshotWatcher::namedLinesPerBurst));
}

void TestScreenshotWatcher::aBurstWithTheDaemonDownPrintsFewLines()
{
    constexpr int burst = 200;
    DaemonConnector offline(daemon_->url());  // never connected
    auto watcher = watcherOn(folder_->path(), offline);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    QTRY_VERIFY(watcher->isWatching());
    CapturedStdout out;
    pastWatchStart();
    for (int i = 0; i < burst; ++i)
        writeFile(folder_->filePath(QString("Screenshot_20240501_%1.png").arg(100000 + i)), pngBytes(8, 8));

    // With no daemon each file still has to be handled, as a failure, so that none stays behind as
    // a placeholder.
    QVERIFY(waitFor([&] { return handled.size() == burst; }, 30000));
    QCOMPARE(watcher->pendingScreenshots()->count(), 0);
    const QString text = out.text();
    const int named = ScreenshotWatcher::namedLinesPerBurst;
    QCOMPARE(text.count("ScreenshotWatcher: Failed to add screenshot: Not connected to daemon\n"), named);
    // The named failures and this rest add up to the burst, so each file is accounted for once in
    // the output.
    QVERIFY2(text.contains(QString("ScreenshotWatcher: Failed to add %1 more screenshots\n").arg(burst - named)),
             qPrintable(text));
    QVERIFY2(text.count('\n') <= 60, qPrintable(text));
    // A further poll must not bring the failed files back: they count as handled.
    QTest::qWait(ScreenshotWatcher::pollIntervalMs + 200);
    QCOMPARE(handled.size(), burst);
    // Failures are printed but not announced on the desktop.
    QVERIFY(server_->shown.isEmpty());
}

void TestScreenshotWatcher::aSlowlyWrittenFileIsStagedOnceComplete()
{
    auto watcher = watcherOn(folder_->path(), *connector_);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    pastWatchStart();
    const QString path = folder_->filePath("Screenshot from 2024-05-01 10-20-30.png");
    const QByteArray image = pngBytes(600, 400);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written in pieces over three seconds, longer than a poll and a settle delay.
    const qsizetype piece = image.size() / 10 + 1;
    for (qsizetype at = 0; at < image.size(); at += piece) {
        file.write(image.mid(at, piece));
        file.flush();
        // Runs the event loop, so the watcher goes on polling and checking between the pieces.
        QTest::qWait(300);
    }
    file.close();
    // Holds although the file was found long ago: as long as it keeps growing it is not settled.
    QCOMPARE(handled.size(), 0);

    QVERIFY(handled.wait(5000));
    QVERIFY(waitFor([&] { return stagedCount(path) == 1; }));
    // The size the daemon recorded shows that the file was staged whole, not at some earlier
    // length.
    QCOMPARE(connector_->fileReferences().first().fileSize, std::optional<qint64>(image.size()));
    QTest::qWait(ScreenshotWatcher::pollIntervalMs + 200);
    QCOMPARE(handled.size(), 1);
    QCOMPARE(server_->shown.size(), 1);
}

void TestScreenshotWatcher::aFinishedScreenshotIsStagedWithoutTheSettle_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("written and closed") << "closed";
    QTest::newRow("written elsewhere and moved in") << "moved in";
    QTest::newRow("written under another name in the folder and renamed") << "renamed";
}

// With a settle delay longer than the test, only the writer's close or the
// move-in can have it staged; a file that came without either (a hard link
// made into the folder) waits on.
void TestScreenshotWatcher::aFinishedScreenshotIsStagedWithoutTheSettle()
{
    // All three ways must give the same result: the new file is staged at once while the hard link
    // beside it keeps waiting.
    QFETCH(QString, how);
    QTemporaryDir elsewhere;
    auto watcher = watcherOn(folder_->path(), *connector_, endlessSettleMs);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    QTRY_VERIFY(watcher->isWatching());
    pastWatchStart();
    const QByteArray image = pngBytes(300, 200);
    const QString linked = folder_->filePath("Screenshot_20240501_102029.png");
    writeFile(elsewhere.filePath("original.png"), image);
    // Linking adds a name to a file that was closed elsewhere, so no close and no move is seen in
    // this folder.
    QVERIFY(::link(QFile::encodeName(elsewhere.filePath("original.png")), QFile::encodeName(linked)) == 0);
    // The hard link is known to be waiting before the finished file appears, so its being left
    // alone later is not for want of being noticed.
    QVERIFY(waitFor([&] { return watcher->pendingScreenshots()->count() == 1; }));

    const QString name = "Screenshot_20240501_102030.png";
    const QString path = folder_->filePath(name);
    if (how == "closed") {
        writeFile(path, image);
    } else if (how == "moved in") {
        writeFile(elsewhere.filePath(name), image);
        QVERIFY(QFile::rename(elsewhere.filePath(name), path));
    } else {
        // The temporary name is not a screenshot's, so it is the rename that brings the file to
        // the watcher's notice, after its close.
        writeFile(folder_->filePath(".tmp-shot"), image);
        QVERIFY(QFile::rename(folder_->filePath(".tmp-shot"), path));
    }

    QVERIFY(handled.wait(5000));
    QCOMPARE(handled.first().at(0).toString(), name);
    QCOMPARE(handled.first().at(1).toBool(), true);
    QVERIFY(waitFor([&] { return stagedCount(path) == 1; }));
    QCOMPARE(connector_->fileReferences().size(), 1);
    QCOMPARE(connector_->fileReferences().first().fileSize, std::optional<qint64>(image.size()));
    QTest::qWait(ScreenshotWatcher::pollIntervalMs + 200);
    QCOMPARE(handled.size(), 1);
    QCOMPARE(stagedCount(linked), 0);
    // The placeholder left is the hard link's, still in its settle delay.
    QCOMPARE(watcher->pendingScreenshots()->count(), 1);
}

// A tool that closes between two passes: its first close looks like the
// end, but the second pass writes again at once. Only the whole is staged.
void TestScreenshotWatcher::aFileWrittenInTwoPassesIsStagedOnceComplete()
{
    auto watcher = watcherOn(folder_->path(), *connector_, endlessSettleMs);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    QTRY_VERIFY(watcher->isWatching());
    pastWatchStart();
    const QString path = folder_->filePath("Screenshot from 2024-05-01 10-20-30.png");
    const QByteArray image = pngBytes(600, 400);
    // Splits the image so that the first close leaves a file of believable size that is only half
    // there.
    const qsizetype half = image.size() / 2;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(image.left(half));
    file.close();
    // No event loop has run on this thread since the first close, nor does one before the first
    // piece is flushed below. The watcher therefore meets the close with the writer already back.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    // The rest slowly, in pieces, as a tool compressing as it goes.
    const QByteArray rest = image.mid(half);
    // At most five pieces, the + 1 making up for the rounding down; 150 ms between them gives the
    // watcher several chances to stage too early.
    const qsizetype piece = rest.size() / 5 + 1;
    for (qsizetype at = 0; at < rest.size(); at += piece) {
        file.write(rest.mid(at, piece));
        file.flush();
        QTest::qWait(150);
    }
    // The first close alone has staged nothing, although the event loop has run after each piece.
    QCOMPARE(handled.size(), 0);
    file.close();

    QVERIFY(handled.wait(5000));
    QCOMPARE(handled.first().at(1).toBool(), true);
    QVERIFY(waitFor([&] { return stagedCount(path) == 1; }));
    QCOMPARE(connector_->fileReferences().first().fileSize, std::optional<qint64>(image.size()));
    QTest::qWait(ScreenshotWatcher::pollIntervalMs + 200);
    QCOMPARE(handled.size(), 1);
    QCOMPARE(connector_->fileReferences().size(), 1);
}

void TestScreenshotWatcher::aFileStillOpenIsStagedOnlyOnceClosed()
{
    auto watcher = watcherOn(folder_->path(), *connector_, endlessSettleMs);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    QTRY_VERIFY(watcher->isWatching());
    pastWatchStart();
    const QByteArray image = pngBytes(300, 200);
    const QString open = folder_->filePath("Screenshot_20240501_102030.png");
    QFile file(open);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(image);
    // All the bytes are in the file now, so its size no longer tells it from a finished one; only
    // the missing close does.
    file.flush();
    // Another one, closed after it, to know the open one had its chance.
    const QString closed = folder_->filePath("Screenshot_20240501_102031.png");
    writeFile(closed, image);
    QVERIFY(handled.wait(5000));
    QCOMPARE(handled.first().at(0).toString(), QFileInfo(closed).fileName());
    QTest::qWait(ScreenshotWatcher::pollIntervalMs + 200);
    QCOMPARE(handled.size(), 1);
    QCOMPARE(stagedCount(open), 0);
    // The open file has not been dropped or given up: its placeholder still stands.
    QCOMPARE(watcher->pendingScreenshots()->count(), 1);

    file.close();
    QVERIFY(waitFor([&] { return handled.size() == 2; }));
    QCOMPARE(handled.last().at(0).toString(), QFileInfo(open).fileName());
    QCOMPARE(handled.last().at(1).toBool(), true);
    QVERIFY(waitFor([&] { return stagedCount(open) == 1; }));
    // Both files hold the same image, so one size serves for the two entries.
    for (const FileReference& staged : connector_->fileReferences())
        QCOMPARE(staged.fileSize, std::optional<qint64>(image.size()));
}

// The kernel's queue overflows between a close and the writer's return, so
// the write that says it came back is lost: the close alone must not have it
// staged.
void TestScreenshotWatcher::aCloseBeforeLostNoticesCountsForNothing()
{
    QFile queueLimit("/proc/sys/fs/inotify/max_queued_events");
    QVERIFY(queueLimit.open(QIODevice::ReadOnly));
    // The limit is read from the running kernel, since a system can set its own.
    const int limit = queueLimit.readAll().trimmed().toInt();
    QVERIFY(limit > 0);
    auto watcher = watcherOn(folder_->path(), *connector_, endlessSettleMs);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    QTRY_VERIFY(watcher->isWatching());
    pastWatchStart();
    const QByteArray image = pngBytes(300, 200);
    const QString path = folder_->filePath("Screenshot_20240501_102030.png");
    // No event loop from here until the writer is back: nothing is read.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(image.left(image.size() / 2));
    file.close();
    QFile first(folder_->filePath("first.txt"));
    QFile second(folder_->filePath("second.txt"));
    // Unbuffered, so that each one-byte write below is a system call and makes a notice of its
    // own.
    QVERIFY(first.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QVERIFY(second.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // inotify merges a notice with an identical one just before it, so writing to one file would
    // hardly fill the queue. Alternating between two keeps the notices apart: limit + 1 rounds
    // make 2 * (limit + 1), which is more than the queue holds.
    for (int i = 0; i <= limit; ++i) {
        first.write("x", 1);
        second.write("x", 1);
    }
    // The queue is full by now, so the notices of this reopening and writing are dropped, while
    // the earlier close is still in it.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(image.mid(image.size() / 2));
    file.flush();

    const QString marker = folder_->filePath("Screenshot_20240501_102031.png");
    // Lets the event loop read the queue empty first, so that there is room for the marker's
    // notices.
    QTest::qWait(50);
    writeFile(marker, image);
    // The marker being staged shows that notices arrive again, so the half-written file had its
    // chance and was passed over.
    QVERIFY(handled.wait(5000));
    QCOMPARE(handled.first().at(0).toString(), QFileInfo(marker).fileName());
    QTest::qWait(ScreenshotWatcher::pollIntervalMs + 200);
    QCOMPARE(handled.size(), 1);
    QCOMPARE(stagedCount(path), 0);

    // This close is seen, as the queue has room again, and the file may now be staged.
    file.close();
    QVERIFY(waitFor([&] { return stagedCount(path) == 1; }));
    for (const FileReference& staged : connector_->fileReferences())
        QCOMPARE(staged.fileSize, std::optional<qint64>(image.size()));
}

void TestScreenshotWatcher::withTheDaemonDownThePlaceholderGoesWithoutRetry()
{
    // A daemon of its own, because the shared one has to live on for the tests that follow.
    Daemon doomed;
    doomed.start();
    DaemonConnector connector(doomed.url());
    connectAndWait(connector);
    auto watcher = watcherOn(folder_->path(), connector);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    doomed.kill();
    // The connector has to have noticed the loss before the file is made: the text expected below
    // is that of a connection known to be down.
    QVERIFY(waitFor([&] { return connector.connectionState() != DaemonConnector::ConnectionState::connected; }));
    CapturedStdout out;
    pastWatchStart();
    const QString name = "Screenshot from 2024-05-01 10-20-30.png";
    writeFile(folder_->filePath(name), pngBytes(8, 8));

    // The placeholder appears whatever the state of the connection, since whether staging works is
    // only found out after the settle.
    QVERIFY(waitFor([&] { return watcher->pendingScreenshots()->count() == 1; }));
    QVERIFY(handled.wait(5000));
    QCOMPARE(handled.first().at(1).toBool(), false);
    QCOMPARE(watcher->pendingScreenshots()->count(), 0);
    QTest::qWait(2 * ScreenshotWatcher::pollIntervalMs + 200);
    QCOMPARE(handled.size(), 1);
    QVERIFY(server_->shown.isEmpty());
    const QString text = out.text();
    // One attempt in all that time: the watcher did not try the file again on later polls.
    QCOMPARE(text.count("ScreenshotWatcher: Adding screenshot to Corvelle: "), 1);
    QVERIFY2(text.contains("ScreenshotWatcher: Failed to add screenshot: Not connected to daemon\n"), qPrintable(text));
    QVERIFY(!text.contains("Successfully"));
}

void TestScreenshotWatcher::aFolderChosenAtRunTimeIsWatchedAtOnce()
{
    QTemporaryDir second;
    auto watcher = watcherOn(folder_->path(), *connector_);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    QSignalSpy access(watcher.get(), &ScreenshotWatcher::folderAccessChanged);
    watcher->startWatching();
    // Captured after the start, so the text must begin with the line for the second folder; the
    // first folder's line came earlier.
    CapturedStdout out;
    watcher->chooseFolder(second.path());
    // The folder is looked at off the main thread, so the change comes after chooseFolder() has
    // returned.
    QTRY_COMPARE(watcher->currentFolderPath(), second.path());
    QCOMPARE(QSettings().value(ScreenshotWatcher::bookmarkKey).toString(), second.path());
    QCOMPARE(access.size(), 1);
    QVERIFY(watcher->isWatching());
    pastWatchStart();
    const QString inOld = folder_->filePath("Screenshot_20240501_102030.png");
    const QString inNew = second.filePath("Screenshot_20240501_102031.png");
    // Written before the one in the new folder, so if the old folder were still watched this file
    // would have had its chance by the time the other is staged.
    writeFile(inOld, pngBytes(8, 8));
    writeFile(inNew, pngBytes(8, 8));
    QVERIFY(handled.wait(5000));
    QVERIFY(waitFor([&] { return stagedCount(inNew) == 1; }));
    QTest::qWait(ScreenshotWatcher::pollIntervalMs + 200);
    QCOMPARE(stagedCount(inOld), 0);
    QVERIFY2(out.text().startsWith("ScreenshotWatcher: Starting to watch directory: " + second.path() + "\n"),
             qPrintable(out.text()));

    // Not watching (the launch did not ask): choosing a folder starts nothing.
    watcher->stopWatching();
    watcher->chooseFolder(folder_->path());
    QTRY_COMPARE(watcher->currentFolderPath(), folder_->path());
    QVERIFY(!watcher->isWatching());
}

void TestScreenshotWatcher::noUsableFolderShowsOneReplacedNotification()
{
    // Does not exist yet: first it is missing, then a file, and at last a folder, all under one
    // name.
    const QString gone = folder_->filePath("gone");
    auto watcher = watcherOn(gone, *connector_);
    QVERIFY(!watcher->hasScreenshotFolderAccess());
    QCOMPARE(watcher->currentFolderPath(), QString());
    CapturedStdout out;
    watcher->startWatching();
    QVERIFY(!watcher->isWatching());
    QVERIFY(waitFor([&] { return server_->shown.size() == 1; }));
    QCOMPARE(server_->shown[0].summary, QString("Screenshot Capture Disabled"));
    QCOMPARE(server_->shown[0].body, QString("Grant folder access in Corvelle Settings to enable screenshot capture."));
    QCOMPARE(out.text(), QString("ScreenshotWatcher: No folder access permission, showing notification\n"));

    // A file where a folder is wanted is no folder either; the second
    // notification takes the place of the first.
    writeFile(gone, "not a folder");
    watcher->chooseFolder(gone);
    QVERIFY(!watcher->isWatching());
    QVERIFY(waitFor([&] { return server_->shown.size() == 2; }));
    // The server answered the first notification with an id, and the second has to bring that id
    // back as the one it replaces.
    QCOMPARE(server_->shown[1].replacesId, server_->shown[0].id);

    // The chosen folder made later is watched once access is checked again
    // (the settings window does on showing).
    QVERIFY(QFile::remove(gone));
    QVERIFY(QDir().mkdir(gone));
    // Making the folder changes nothing by itself; it takes the check below to find it.
    QVERIFY(!watcher->isWatching());
    watcher->checkFolderAccess();
    QTRY_VERIFY(watcher->isWatching());
    QVERIFY(watcher->hasScreenshotFolderAccess());
    QCOMPARE(watcher->currentFolderPath(), gone);
    // Still two: getting access back is not announced.
    QCOMPARE(server_->shown.size(), 2);
}

void TestScreenshotWatcher::aVanishedFolderIsReportedOnceAndWatchedWhenBack()
{
    const QString folder = folder_->filePath("shots");
    QVERIFY(QDir().mkdir(folder));
    auto watcher = watcherOn(folder, *connector_);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    QTRY_VERIFY(watcher->isWatching());
    CapturedStdout out;
    QVERIFY(QDir(folder).removeRecursively());
    // A file of the same name makes reading the folder fail for another cause than a missing one,
    // and the report must still come only once.
    writeFile(folder, "a file in its place");
    QTest::qWait(3 * ScreenshotWatcher::pollIntervalMs);
    QCOMPARE(out.text().count("ScreenshotWatcher: Cannot read the screenshot folder " + folder + ": "), 1);
    // An unreadable folder does not end the watch. The polls go on, and they are what finds the
    // folder when it is back.
    QVERIFY(watcher->isWatching());

    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkdir(folder));
    // Made right after the folder, perhaps before the watcher has noticed its return, so the file
    // has to be found by listing the folder.
    const QString path = folder + "/Screenshot_20240501_102030.png";
    writeFile(path, pngBytes(8, 8));
    QVERIFY(handled.wait(5000));
    QVERIFY(waitFor([&] { return stagedCount(path) == 1; }));
    QVERIFY(out.text().contains("ScreenshotWatcher: Screenshot folder readable again: " + folder + "\n"));
}

void TestScreenshotWatcher::withoutANotificationServerALineIsPrinted()
{
    // With the name given up, the call fails on the bus; what is tested is that the text then goes
    // to standard output.
    server_->stop();
    QSignalSpy finished(notifications_.get(), &DesktopNotifications::finished);
    CapturedStdout out;
    notifications_->post("Screenshot Added to Corvelle", "Screenshot_20240501_102030.png");
    QVERIFY(finished.wait(DesktopNotifications::callTimeoutMs + 2000));
    const QString text = out.text();
    // The reason in the parentheses comes from the failed call and is not compared, only the text
    // on either side of it.
    QVERIFY2(text.startsWith("Notification not shown ("), qPrintable(text));
    QVERIFY2(text.endsWith("): Screenshot Added to Corvelle: Screenshot_20240501_102030.png\n"), qPrintable(text));
    QCOMPARE(text.count('\n'), 1);
}

void TestScreenshotWatcher::detectedFolder_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("expected");
    // The desktop folder is the last resort and is returned even where it does not exist; the rows
    // after this put Pictures above it and Pictures/Screenshots above both.
    QTest::newRow("nothing") << QStringList{} << "Desktop";
    QTest::newRow("desktop") << QStringList{"Desktop"} << "Desktop";
    QTest::newRow("pictures") << QStringList{"Desktop", "Pictures"} << "Pictures";
    QTest::newRow("screenshots") << QStringList{"Desktop", "Pictures", "Pictures/Screenshots"} << "Pictures/Screenshots";
}

void TestScreenshotWatcher::detectedFolder()
{
    QFETCH(QStringList, present);
    QFETCH(QString, expected);
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    for (const QString& folder : present)
        QDir(home.path()).mkpath(folder);
    const QString detected = ScreenshotFiles::detectedFolder();
    // Restored before the comparison, which returns from the test when it fails and would leave
    // the later tests with a deleted home.
    qputenv("HOME", savedHome);
    QCOMPARE(detected, home.filePath(expected));
}

void TestScreenshotWatcher::aBigFolderIsPolledWithoutLookingAtOldFiles()
{
    // Ten thousand screenshots from before: found once, then never examined again.
    for (int i = 0; i < 10000; ++i)
        writeFile(folder_->filePath(QString("Screenshot_20240501_%1.png").arg(100000 + i)), {});
    auto watcher = watcherOn(folder_->path(), *connector_);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    QTRY_VERIFY(watcher->isWatching());
    // An extra scan with all ten thousand names in place, before the new file exists.
    watcher->checkForNewScreenshots();
    pastWatchStart();
    const QString path = folder_->filePath("Screenshot_20240502_100000.png");
    writeFile(path, pngBytes(8, 8));
    QVERIFY(handled.wait(5000));
    QVERIFY(waitFor([&] { return stagedCount(path) == 1; }));
    // The whole list is counted, so an old file staged by mistake would show.
    QCOMPARE(connector_->fileReferences().size(), 1);
}

void TestScreenshotWatcher::aFolderThatStopsAnsweringHoldsUpNothing()
{
    if (!privateMounts)
        QSKIP("needs root and a private mount namespace for the FUSE mount");
    const QString folder = folder_->filePath("shots");
    QVERIFY(QDir().mkdir(folder));
    auto watcher = watcherOn(folder, *connector_);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    QTRY_VERIFY(watcher->isWatching());
    pastWatchStart();
    // Found while still being written, so its settle checks go on when the
    // share stops answering.
    QFile growing(folder + "/Screenshot_20240501_102030.png");
    QVERIFY(growing.open(QIODevice::WriteOnly));
    QVERIFY(waitFor([&] {
        // The file grows each time the condition is tried, so it cannot settle before its
        // placeholder has been seen.
        growing.write(QByteArray(64, 'x'));
        growing.flush();
        return watcher->pendingScreenshots()->count() == 1;
    }, 5000));
    // Grown since it was found: the first settle check cannot stage it.
    growing.write(QByteArray(64, 'x'));
    growing.flush();

    // Mounted over the watched folder: the share stops answering.
    StuckFileSystem share(folder, 10s);
    if (!share.isMounted())
        QSKIP(qPrintable(share.errorString()));
    growing.close();
    QTest::qWait(3 * ScreenshotWatcher::pollIntervalMs);
    // The dead file system lets go after a while. If the main thread had been caught in it,
    // control would come back here only after that, and the check would fail.
    QVERIFY2(share.isHolding(), "the main thread waited until the dead file system let go");
    // One scan and one settle check wait; the polls since added none.
    QCOMPARE(heldThreads(), 2);
    QCOMPARE(watcher->pendingScreenshots()->count(), 1);
    QCOMPARE(handled.size(), 0);

    // Another folder chosen meanwhile is watched at once.
    QTemporaryDir second;
    watcher->chooseFolder(second.path());
    QTRY_COMPARE(watcher->currentFolderPath(), second.path());
    QVERIFY(watcher->isWatching());
    pastWatchStart();
    const QString path = second.filePath("Screenshot_20240501_102031.png");
    writeFile(path, pngBytes(8, 8));
    QVERIFY(handled.wait(5000));
    QCOMPARE(handled.first().at(0).toString(), QString("Screenshot_20240501_102031.png"));
    QVERIFY(waitFor([&] { return stagedCount(path) == 1; }));
    // Still holding at the end, so choosing, watching and staging were all done while the first
    // folder gave no answer.
    QVERIFY(share.isHolding());
}

void TestScreenshotWatcher::aFolderOnADeadShareHoldsUpNothing_data()
{
    QTest::addColumn<bool>("chosen");
    QTest::newRow("the chosen folder") << true;
    QTest::newRow("the pictures folder, nothing chosen") << false;
}

void TestScreenshotWatcher::aFolderOnADeadShareHoldsUpNothing()
{
    if (!privateMounts)
        QSKIP("needs root and a private mount namespace for the FUSE mount");
    QFETCH(bool, chosen);
    // Home is the temporary one set up in main(), so the second row does not touch the Pictures
    // folder of whoever runs the tests.
    const QString mountPoint = chosen ? folder_->filePath("share") : QDir::home().filePath("Pictures");
    QVERIFY(QDir().mkpath(mountPoint));
    // Declared before the share, so it runs after the share is destroyed. The folder has to go, as
    // it would change which folder is detected later.
    auto removePictures = qScopeGuard([&] {
        if (!chosen)
            QDir().rmdir(mountPoint);
    });
    StuckFileSystem share(mountPoint, 10s);
    if (!share.isMounted())
        QSKIP(qPrintable(share.errorString()));
    // A folder below the mount point, so merely asking whether it exists already calls on the dead
    // file system. In the other row nothing is chosen and the watcher comes upon Pictures by
    // itself.
    if (chosen)
        QSettings().setValue(ScreenshotWatcher::bookmarkKey, share.filePath("Screenshots"));

    // Made directly, because watcherOn() would store a folder and spoil the row where none is
    // chosen.
    auto watcher = std::make_unique<ScreenshotWatcher>(*connector_, *notifications_);
    QSignalSpy handled(watcher.get(), &ScreenshotWatcher::screenshotHandled);
    watcher->startWatching();
    // A second request while the first look is still unanswered, to show that it joins that look
    // instead of holding another thread.
    watcher->checkFolderAccess();
    QVERIFY(!watcher->suggestedFolder().isEmpty());
    QVERIFY2(share.isHolding(), "the folder was looked at on the main thread");
    // Without this the test could pass without the share having been asked anything.
    QTRY_VERIFY(share.heldCalls() >= 1);
    QTest::qWait(ScreenshotWatcher::pollIntervalMs);
    // The asks share one look at the folder; none answered.
    QCOMPARE(heldThreads(), 1);
    QVERIFY(!watcher->isWatching());
    // As long as there is no answer, the folder counts as not accessible.
    QVERIFY(!watcher->hasScreenshotFolderAccess());

    // Choosing another folder is not held up by the first.
    watcher->chooseFolder(folder_->path());
    QTRY_VERIFY(watcher->isWatching());
    QCOMPARE(watcher->currentFolderPath(), folder_->path());
    pastWatchStart();
    const QString path = folder_->filePath("Screenshot_20240501_102030.png");
    writeFile(path, pngBytes(8, 8));
    QVERIFY(handled.wait(5000));
    QVERIFY(waitFor([&] { return stagedCount(path) == 1; }));
    QVERIFY(share.isHolding());
}

void TestScreenshotWatcher::quitWithAScanHeldReturnsPromptly()
{
    if (!privateMounts)
        QSKIP("needs root and a private mount namespace for the FUSE mount");
    const QString folder = folder_->filePath("shots");
    QVERIFY(QDir().mkdir(folder));
    QProcess app;
    // As in the files list's test: the leak check at exit would wait for the
    // held thread; leaks are checked in this process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString sanitizerOptions = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS", sanitizerOptions + (sanitizerOptions.isEmpty() ? "" : ":") + "detect_leaks=0");
    app.setProcessEnvironment(env);
    app.start(thisTestProgram(), {quitProbeFlag, folder});
    QVERIFY(app.waitForStarted());
    QVERIFY2(waitFor([&] {
        while (app.canReadLine())
            if (app.readLine().trimmed() == "watching")
                return true;
        return false;
    }, 5000), "watching did not start");

    StuckFileSystem share(folder, 20s);
    if (!share.isMounted()) {
        app.kill();
        app.waitForFinished();
        QSKIP(qPrintable(share.errorString()));
    }
    QTRY_VERIFY(share.heldCalls() >= 1);

    app.write("quit\n");
    QVERIFY2(app.waitForFinished(5000), "quitting waited for a scan held by the dead file system");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    // It quit by itself, not because the file system let go.
    QVERIFY(share.isHolding());
}

// The order of the steps matters. The probe is handled first because it takes its environment from
// the test that started it. The namespace, the home folder and the bus address must all be in
// place before the application object, since Qt and the settings take them from the process. The
// locals are destroyed in reverse, so the bus outlives the application and the home folder goes
// last.
int main(int argc, char* argv[])
{
    if (argc == 3 && qstrcmp(argv[1], quitProbeFlag) == 0)
        return quitWhileScanning(argc, argv);
    // Before any thread starts; the FUSE mounts then vanish with this process.
    privateMounts = StuckFileSystem::enterPrivateMountNamespace();
    QTemporaryDir home;  // settings and the detected folders of this test only
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    PrivateSessionBus bus;
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("CorvelleTest");
    QCoreApplication::setApplicationName("CorvelleTest");
    TestScreenshotWatcher test(bus.address());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenshot_watcher.moc"
