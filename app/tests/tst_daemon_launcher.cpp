// SPDX-License-Identifier: MIT
// The daemon launcher with stand-in daemons: copies of a small program that
// records its environment and keeps running, named as the launcher expects. Runs in a
// private process namespace (see CMakeLists) so that `pgrep -x` sees only the
// processes of this test.

#include "services/daemon_link/daemon_launcher.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvelle;
using namespace corvelle::testing;

namespace {

// Each test writes its own copy of these bytes, so the test chooses both the folder and the
// process name. CORVELLE_STANDIN_DAEMON must hold the path of the built program.
QByteArray standInDaemonProgram()
{
    QFile program(qEnvironmentVariable("CORVELLE_STANDIN_DAEMON"));
    openOrStop(program, QIODevice::ReadOnly);
    return program.readAll();
}

// Read during static initialisation, before main() runs, so the variable has to be set when the
// test program starts. The child that main() forks inherits the bytes.
const QByteArray standInDaemon = standInDaemonProgram();

// Makes missing parent folders and replaces an existing file. It returns void because QVERIFY
// leaves a function with a plain return; a failure here is recorded, but the calling test carries
// on.
void writeExecutable(const QString& path, const QByteArray& text, bool executable = true)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    // Must be closed before any launch: Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    // An explicit chmod makes the mode independent of the umask. 0644 gives a candidate that
    // exists but cannot be executed.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644) == 0);
}

int runQuietly(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished();
    return process.exitCode();
}

bool runs(const QString& name)
{
    // pgrep exits with 0 when at least one process matches, and -x asks for the whole name. The
    // daemon's name is exactly 15 characters, as many as the kernel keeps, so it is compared
    // uncut.
    return runQuietly(QStringLiteral("/usr/bin/pgrep"), {QStringLiteral("-x"), name}) == 0;
}

bool daemonRuns()
{
    return runs(QStringLiteral("corvelle-daemon"));
}

void stopStandIns()
{
    runQuietly(QStringLiteral("/usr/bin/pkill"), {QStringLiteral("-x"), QStringLiteral("corvelle-daemon")});
    QVERIFY(waitFor([] { return !daemonRuns(); }));
}

// The folders of one launch: the binary's folder, home and data folder.
struct Layout {
    QTemporaryDir root;
    QString app() const { return root.filePath("prefix/bin"); }
    QString home() const { return root.filePath("home"); }
    QString data() const { return root.filePath("home/.local/share"); }

    QString nextToBinary() const { return app() + "/corvelle-daemon"; }
    // Shares the prefix with app(): the launcher has to get from prefix/bin to prefix/libexec by
    // itself, as it is given only the bin folder.
    QString installed() const { return root.filePath("prefix/libexec/corvelle/corvelle-daemon"); }
    QString debugBuild() const { return home() + "/corvelle/build-sanitize/bin/corvelle-daemon"; }
    QString releaseBuild() const { return home() + "/corvelle/build/bin/corvelle-daemon"; }
    QString inDataFolder() const { return data() + "/Corvelle/corvelle-daemon"; }
    QString log() const { return data() + "/Corvelle/logs/daemon.log"; }

    // Creates the binary's folder as a side effect, which tests that put no file there themselves
    // rely on. Only the first three members are given; port, check tool and clipboard choice keep
    // their defaults until a test changes them.
    DaemonLifecycleManager::Places places() const
    {
        QDir().mkpath(app());
        return {app(), home(), data()};
    }
};

QString environmentOf(const QString& daemonPath)
{
    QFile file(QFileInfo(daemonPath).absolutePath() + "/environment.txt");
    if (!waitFor([&] { return file.exists() && file.size() > 0; }))
        return {};
    openOrStop(file, QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

}  // namespace

class TestDaemonLauncher : public QObject {
    Q_OBJECT

private slots:
    void init() { stopStandIns(); }
    void cleanup() { stopStandIns(); }

    void firstExecutableCandidateIsLaunched_data();
    void firstExecutableCandidateIsLaunched();
    void nothingFoundPrintsTheSearchList();
    void runningDaemonIsLeftAlone();
    void aDaemonCountsOnlyForItsOwnPort_data();
    void aDaemonCountsOnlyForItsOwnPort();
    void similarNameDoesNotCount_data();
    void similarNameDoesNotCount();
    void environmentHoldsOnlyWhatTheDaemonNeeds_data();
    void environmentHoldsOnlyWhatTheDaemonNeeds();
    void logIsCreatedPrivateAndAppended();
    void unwritableLogFolderKeepsOurOutput();
    void failedLaunchTriesNoOtherCandidate();
    void missingCheckToolMeansNotRunning();
    void aDaemonThatExitsAtOnceIsAFailure_data();
    void aDaemonThatExitsAtOnceIsAFailure();
};

// The rows fix the search order next, installed, debug, release, data by leaving out earlier
// candidates. With only debug and release present, for example, debug must win.
void TestDaemonLauncher::firstExecutableCandidateIsLaunched_data()
{
    QTest::addColumn<QStringList>("present");  // which candidates exist
    QTest::addColumn<QStringList>("notExecutable");
    QTest::addColumn<QString>("launched");

    const QStringList all = {"next", "installed", "debug", "release", "data"};
    QTest::newRow("all present") << all << QStringList{} << "next";
    QTest::newRow("installed copy") << QStringList{"installed", "release", "data"} << QStringList{} << "installed";
    QTest::newRow("debug before release") << QStringList{"debug", "release"} << QStringList{} << "debug";
    QTest::newRow("release build") << QStringList{"release", "data"} << QStringList{} << "release";
    QTest::newRow("data folder copy") << QStringList{"data"} << QStringList{} << "data";
    // Here "next" is written with mode 0644: it comes first in the order and exists, yet the
    // launcher must go on to "data".
    QTest::newRow("not executable is skipped") << QStringList{"next", "data"} << QStringList{"next"} << "data";
}

void TestDaemonLauncher::firstExecutableCandidateIsLaunched()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, notExecutable);
    QFETCH(QString, launched);

    Layout layout;
    const QMap<QString, QString> paths = {
        {"next", layout.nextToBinary()}, {"installed", layout.installed()}, {"debug", layout.debugBuild()},
        {"release", layout.releaseBuild()}, {"data", layout.inDataFolder()},
    };
    for (const QString& name : present)
        writeExecutable(paths[name], standInDaemon, !notExecutable.contains(name));

    DaemonLifecycleManager launcher(layout.places());
    CapturedStdout out;
    launcher.startDaemon();
    QCOMPARE(out.text(), "Daemon started at " + paths[launched] + "\n");
    QVERIFY(launcher.daemonProcess().has_value());
    QVERIFY(waitFor(daemonRuns));
    // All copies share one process name, so daemonRuns() cannot tell them apart. The file beside
    // the expected path proves that this copy was the one started.
    QVERIFY(!environmentOf(paths[launched]).isEmpty());
}

void TestDaemonLauncher::nothingFoundPrintsTheSearchList()
{
    Layout layout;
    DaemonLifecycleManager launcher(layout.places());
    CapturedStdout out;
    launcher.startDaemon();
    // The two places relative to the binary are tried as well, as the rows above show, but the
    // printed list names only the working-copy builds and the data folder.
    QCOMPARE(out.text(), QStringLiteral("Daemon executable not found. Searched: [\"%1\", \"%2\", \"%3\"]\n")
                             .arg(layout.debugBuild(), layout.releaseBuild(), layout.inDataFolder()));
    QVERIFY(!launcher.daemonProcess());

    // Without a known data folder only the working-copy paths are searched.
    DaemonLifecycleManager withoutData({layout.app(), layout.home(), std::nullopt});
    CapturedStdout out2;
    withoutData.startDaemon();
    QCOMPARE(out2.text(), QStringLiteral("Daemon executable not found. Searched: [\"%1\", \"%2\"]\n")
                              .arg(layout.debugBuild(), layout.releaseBuild()));
}

void TestDaemonLauncher::runningDaemonIsLeftAlone()
{
    Layout layout;
    // Not one of the launcher's candidates, so the daemon has to be recognised as a running
    // process and not by its path.
    const QString elsewhere = layout.root.filePath("elsewhere/corvelle-daemon");
    writeExecutable(elsewhere, standInDaemon);
    QVERIFY(QProcess::startDetached(elsewhere, {}));
    QVERIFY(waitFor(daemonRuns));
    // With a launchable candidate in place, silence can only mean that the launcher chose not to
    // start one; without it, the search list would be printed.
    writeExecutable(layout.nextToBinary(), standInDaemon);

    DaemonLifecycleManager launcher(layout.places());
    QVERIFY(launcher.isDaemonRunning());
    CapturedStdout out;
    launcher.startDaemon();
    QCOMPARE(out.text(), QString());
    QVERIFY(!launcher.daemonProcess());
    QVERIFY(!QFile::exists(layout.app() + "/environment.txt"));
}

void TestDaemonLauncher::aDaemonCountsOnlyForItsOwnPort_data()
{
    // Null and empty differ here: the test asks isNull(), so QString() leaves the variable out
    // altogether. A daemon without it counts as being on 9847.
    QTest::addColumn<QString>("daemonPort");  // its CORVELLE_PORT; null: unset
    QTest::addColumn<int>("ourPort");
    QTest::addColumn<bool>("counts");
    QTest::newRow("both on the default") << QString() << 9847 << true;
    QTest::newRow("the default spelt out") << "9847" << 9847 << true;
    QTest::newRow("daemon on another port") << "19871" << 9847 << false;
    QTest::newRow("we use another port") << QString() << 19871 << false;
    QTest::newRow("both on another port") << "19871" << 19871 << true;
}

void TestDaemonLauncher::aDaemonCountsOnlyForItsOwnPort()
{
    QFETCH(QString, daemonPort);
    QFETCH(int, ourPort);
    QFETCH(bool, counts);
    Layout layout;
    const QString elsewhere = layout.root.filePath("elsewhere/corvelle-daemon");
    writeExecutable(elsewhere, standInDaemon);
    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed first, since a value inherited from the test's own environment would spoil the rows
    // that need it unset.
    env.remove("CORVELLE_PORT");
    if (!daemonPort.isNull())
        env.insert("CORVELLE_PORT", daemonPort);
    daemon.setProcessEnvironment(env);
    daemon.setProgram(elsewhere);
    daemon.setStandardOutputFile(QProcess::nullDevice());
    // The member function is needed here: the static startDetached() used in other tests cannot
    // take a changed environment.
    QVERIFY(daemon.startDetached());
    QVERIFY(waitFor(daemonRuns));

    DaemonLifecycleManager::Places places = layout.places();
    places.port = quint16(ourPort);
    // The process name matches in every row, so the port alone decides the answer.
    QCOMPARE(DaemonLifecycleManager(places).isDaemonRunning(), counts);
}

void TestDaemonLauncher::similarNameDoesNotCount_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("processName");  // as the kernel keeps it
    // The kernel cuts names to 15 characters: a suffix is invisible to pgrep.
    QTest::newRow("suffix") << "corvelle-daemon2" << "corvelle-daemon";
    // 19 characters, of which the kernel keeps the first 15, which are exactly the real daemon's
    // name.
    QTest::newRow("longer suffix") << "corvelle-daemon.old" << "corvelle-daemon";
}

void TestDaemonLauncher::similarNameDoesNotCount()
{
    QFETCH(QString, name);
    QFETCH(QString, processName);
    Layout layout;
    const QString similar = layout.root.filePath("other/" + name);
    writeExecutable(similar, standInDaemon);
    QVERIFY(QProcess::startDetached(similar, {}));
    // The cut name does match pgrep -x here, so the launcher cannot rely on that match alone to
    // answer false below.
    QVERIFY(waitFor([&] { return runs(processName); }));

    DaemonLifecycleManager launcher(layout.places());
    QVERIFY(!launcher.isDaemonRunning());
    writeExecutable(layout.nextToBinary(), standInDaemon);
    CapturedStdout out;
    launcher.startDaemon();
    QVERIFY(out.text().startsWith("Daemon started at "));
    runQuietly("/usr/bin/pkill", {"-x", processName});
}

void TestDaemonLauncher::environmentHoldsOnlyWhatTheDaemonNeeds_data()
{
    QTest::addColumn<bool>("clipboardThroughX11");
    QTest::addColumn<bool>("passesWaylandDisplay");
    QTest::newRow("Wayland clipboard") << false << true;
    // On GNOME the daemon's wl-copy would have no data-control to speak to.
    QTest::newRow("X selections on a Wayland desktop") << true << false;
}

void TestDaemonLauncher::environmentHoldsOnlyWhatTheDaemonNeeds()
{
    QFETCH(bool, clipboardThroughX11);
    QFETCH(bool, passesWaylandDisplay);
    Layout layout;
    writeExecutable(layout.nextToBinary(), standInDaemon);
    QStringList passed = {"DISPLAY=:99", "XAUTHORITY=/tmp/auth", "XDG_RUNTIME_DIR=/run/user/7",
                          "HOME=" + layout.home(), "XDG_DATA_HOME=" + layout.data(), "CORVELLE_PORT=12345"};
    // Neither this nor PATH is in the expected list, so the comparison of the complete lists at
    // the end fails if either gets through.
    qputenv("SECRET_TOKEN", "do-not-pass");
    qputenv("PATH", "/usr/bin:/bin");
    // Set in both rows, so that in the X11 row its absence shows the launcher withheld it.
    qputenv("WAYLAND_DISPLAY", "wayland-9");
    for (const QString& variable : passed) {
        // Splits at the first '='. For "DISPLAY=:99" eq is 7, which gives the name "DISPLAY" and,
        // from position 8, the value ":99".
        const qsizetype eq = variable.indexOf('=');
        qputenv(variable.left(eq).toUtf8().constData(), variable.mid(eq + 1).toUtf8());
    }
    if (passesWaylandDisplay)
        passed << "WAYLAND_DISPLAY=wayland-9";

    DaemonLifecycleManager::Places places = layout.places();
    places.clipboardThroughX11 = clipboardThroughX11;
    DaemonLifecycleManager launcher(places);
    launcher.startDaemon();
    qunsetenv("WAYLAND_DISPLAY");
    QStringList seen = environmentOf(layout.nextToBinary()).split('\n', Qt::SkipEmptyParts);
    // The order of an environment means nothing, so both lists are sorted before they are
    // compared.
    seen.sort();
    // The test sets CORVELLE_LOG nowhere: the launcher adds it.
    QStringList expected = passed + QStringList{"CORVELLE_LOG=info"};
    expected.sort();
    QCOMPARE(seen, expected);
}

void TestDaemonLauncher::logIsCreatedPrivateAndAppended()
{
    Layout layout;
    writeExecutable(layout.nextToBinary(), standInDaemon);
    QDir().mkpath(QFileInfo(layout.log()).absolutePath());
    {
        // The inner block closes this file, and so writes the line out, before a launcher appends
        // to the log.
        QFile earlier(layout.log());
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier run's line\n");
    }

    for (int run = 0; run < 2; ++run) {
        DaemonLifecycleManager launcher(layout.places());
        launcher.startDaemon();
        const qint64 pid = launcher.daemonProcess().value_or(-1);
        QVERIFY(pid > 0);
        QVERIFY(waitFor([&] {
            QFile log(layout.log());
            return log.open(QIODevice::ReadOnly) && log.readAll().count("started\n") == run + 1;
        }));
        stopStandIns();
    }
    QFile log(layout.log());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY2(text.startsWith("an earlier run's line\n"), text.constData());
    QCOMPARE(text.count("stand-in daemon"), 2);

    // A fresh data folder: the log is created, readable by its owner only.
    Layout fresh;
    writeExecutable(fresh.nextToBinary(), standInDaemon);
    DaemonLifecycleManager launcher(fresh.places());
    launcher.startDaemon();
    QVERIFY(waitFor([&] { return QFileInfo(fresh.log()).size() > 0; }));
    struct stat file {};
    QCOMPARE(::stat(QFile::encodeName(fresh.log()).constData(), &file), 0);
    // st_mode also carries the file type, so the mask keeps just the permission bits. This needs
    // the fresh layout, as the first log was created by the test with its own mode.
    QCOMPARE(file.st_mode & 0777, 0600u);
    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(fresh.data() + "/Corvelle").constData(), &folder), 0);
    QCOMPARE(folder.st_mode & 0777, 0700u);
}

void TestDaemonLauncher::unwritableLogFolderKeepsOurOutput()
{
    Layout layout;
    writeExecutable(layout.nextToBinary(), standInDaemon);
    // A file where the Corvelle folder should be: the log folder cannot exist.
    writeExecutable(layout.data() + "/Corvelle", "not a folder", false);

    DaemonLifecycleManager launcher(layout.places());
    CapturedStdout out;
    launcher.startDaemon();
    QVERIFY(waitFor([&] { return out.text().contains("stand-in daemon"); }));
    // The daemon shares our output, so its first line may come before ours.
    QVERIFY2(out.text().contains("Daemon started at " + layout.nextToBinary() + "\n"), qPrintable(out.text()));
}

void TestDaemonLauncher::failedLaunchTriesNoOtherCandidate()
{
    Layout layout;
    // Executable but not a program the system can run.
    writeExecutable(layout.nextToBinary(), QByteArray("\x7f" "ELF garbage", 12));
    // A copy that would run, so that falling through to a later candidate would show up as a
    // running daemon.
    writeExecutable(layout.releaseBuild(), standInDaemon);

    DaemonLifecycleManager launcher(layout.places());
    CapturedStdout out;
    launcher.startDaemon();
    QVERIFY2(out.text().startsWith("Failed to start daemon: "), qPrintable(out.text()));
    QCOMPARE(out.text().count('\n'), 1);
    QVERIFY(!launcher.daemonProcess());
    QTest::qWait(300);
    QVERIFY(!daemonRuns());
}

void TestDaemonLauncher::missingCheckToolMeansNotRunning()
{
    Layout layout;
    const QString elsewhere = layout.root.filePath("elsewhere/corvelle-daemon");
    writeExecutable(elsewhere, standInDaemon);
    QVERIFY(QProcess::startDetached(elsewhere, {}));
    QVERIFY(waitFor(daemonRuns));

    auto places = layout.places();
    // The test's own pgrep has just found the daemon, so only the missing tool can turn the answer
    // to false.
    places.processCheckTool = layout.root.filePath("no-such-pgrep");
    QVERIFY(!DaemonLifecycleManager(places).isDaemonRunning());
}

// As the first process of its namespace the test inherits every orphan, and
// the launched daemons are orphans by design: a forked parent reaps them so
// that a stopped stand-in does not linger as a zombie that pgrep still sees.
void TestDaemonLauncher::aDaemonThatExitsAtOnceIsAFailure_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("printed");  // the start of the one printed line
    // %1 stands for the port and %2 for the launched path. Both are known only once the test runs,
    // so it fills them in there.
    QTest::newRow("port held by another user")
        << "port" << "Failed to start daemon: Failed to bind to 127.0.0.1:%1: Address already in use\n";
    QTest::newRow("store unreadable") << "store" << "Failed to start daemon: Failed to open database: ";
    QTest::newRow("all well") << "" << "Daemon started at %2\n";
}

// The real daemon, which exits at once when it cannot bind its port or open
// its store: that is a failure with the daemon's reason, never a start.
void TestDaemonLauncher::aDaemonThatExitsAtOnceIsAFailure()
{
    QFETCH(QString, situation);
    QFETCH(QString, printed);
    Layout layout;
    const quint16 port = freePort();
    DaemonLifecycleManager::Places places = layout.places();
    places.port = port;
    // Needs the folder that places() created above, as link() makes none. The link gives the real
    // daemon the expected name in the first place searched.
    QVERIFY(QFile::link(qEnvironmentVariable("CORVELLE_DAEMON"), layout.nextToBinary()));
    // Declared at function level so that, once filled, it holds the port until the test ends, past
    // the daemon's attempt to bind.
    std::optional<ForeignListener> listener;
    if (situation == "port") {
        if (geteuid() != 0)
            QSKIP("playing another user needs root");
        listener.emplace(port);
        // The other user must hold the port before the launch, or the daemon could bind it first
        // and start normally.
        QVERIFY(listener->says("listening"));
    }
    if (situation == "store")  // a folder where the database file should be
        QVERIFY(QDir().mkpath(layout.data() + "/Corvelle/corvelle.db"));
    // What the launcher hands on to the daemon: its port and its data folder.
    const QByteArray savedHome = qgetenv("HOME");
    // The daemon learns its port from the environment and the launcher from places.port, so the
    // two must agree.
    qputenv("CORVELLE_PORT", QByteArray::number(port));
    qputenv("HOME", QFile::encodeName(layout.home()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(layout.data()));
    // Runs on an early return from a failed check as well, so later tests do not inherit these
    // folders and this port.
    auto restore = qScopeGuard([&] {
        qunsetenv("CORVELLE_PORT");
        qunsetenv("XDG_DATA_HOME");
        qputenv("HOME", savedHome);
    });

    CapturedStdout out;
    DaemonLifecycleManager(places).startDaemon();
    const QString expected =
        QString(printed).replace("%1", QString::number(port)).replace("%2", layout.nextToBinary());
    QVERIFY2(out.text().startsWith(expected), qPrintable(out.text()));
    QCOMPARE(out.text().count('\n'), 1);
}

int main(int argc, char* argv[])
{
    // Only the first process of a namespace splits in two. The child, where fork() returns 0,
    // falls through to run the tests, as does a process started with any other pid.
    if (getpid() == 1) {
        const pid_t tests = fork();
        if (tests > 0) {
            int status = 0;
            for (;;) {
                // -1 waits for any child, adopted orphans included. Their status is dropped; only
                // that of the tests becomes the exit code, with 1 if a signal ended them.
                const pid_t done = waitpid(-1, &status, 0);
                if (done == tests)
                    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
                // ECHILD means no children are left to wait for; any other error, such as an
                // interrupted wait, just repeats the loop.
                if (done < 0 && errno == ECHILD)
                    return 1;
            }
        }
    }
    // Created after the fork, so the Qt application object exists only in the process that runs
    // the tests.
    QCoreApplication app(argc, argv);
    TestDaemonLauncher test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_daemon_launcher.moc"
