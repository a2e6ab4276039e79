// SPDX-License-Identifier: MIT
// Small desktop services: the single-instance channel and the autostart
// entry that "Launch at Login" writes.

#include "services/application/launch_at_login.h"
#include "services/application/single_instance.h"
#include "test_support.h"
#include "viewmodels/preferences_view_model.h"

#include <QSettings>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvelle;
using namespace corvelle::testing;

namespace {

// Puts the variables back as they were when the test ends.
class SavedEnvironment {
public:
    explicit SavedEnvironment(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    }
    ~SavedEnvironment()
    {
        for (const Saved& variable : saved_) {
            if (variable.wasSet)
                qputenv(variable.name, variable.value);
            else
                qunsetenv(variable.name);
        }
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> saved_;
};

}  // namespace

class TestDesktopServices : public QObject {
    Q_OBJECT

private slots:
    void secondInstanceHandsItsCommandOver();
    void sharedFolderIsNotTrusted();
    void theSessionFolderIsOneOnlyWeCanUse_data();
    void theSessionFolderIsOneOnlyWeCanUse();
    void autostartEntryQuotesThePath_data();
    void autostartEntryQuotesThePath();
    void launchAtLoginWritesAndRemovesTheEntry();
};

void TestDesktopServices::secondInstanceHandsItsCommandOver()
{
    QTemporaryDir folder;
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0700) == 0);
    SingleInstance first(folder.path(), "4242");
    QCOMPARE(first.claim(), SingleInstance::Role::primary);
    QSignalSpy received(&first, &SingleInstance::commandReceived);

    SingleInstance second(folder.path(), "4242");
    QCOMPARE(second.claim(), SingleInstance::Role::secondary);
    // The reply comes from the first one's event loop: send from a thread.
    bool delivered = false;
    auto sender = std::unique_ptr<QThread>(QThread::create([&] { delivered = second.sendToPrimary("toggle"); }));
    sender->start();
    QVERIFY(waitFor([&] { return sender->isFinished(); }));
    QVERIFY(delivered);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received[0][0].toString(), QString("toggle"));

    // Another daemon port is another instance.
    SingleInstance other(folder.path(), "4343");
    QCOMPARE(other.claim(), SingleInstance::Role::primary);
}

void TestDesktopServices::sharedFolderIsNotTrusted()
{
    QTemporaryDir folder;
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0777) == 0);
    SingleInstance instance(folder.path(), "4242");
    QCOMPARE(instance.claim(), SingleInstance::Role::failed);
    QVERIFY(!QFile::exists(instance.socketPath()));
}

void TestDesktopServices::theSessionFolderIsOneOnlyWeCanUse_data()
{
    QTest::addColumn<QString>("runtime");  // what XDG_RUNTIME_DIR is: how it is made
    QTest::addColumn<bool>("runtimeUsed");
    QTest::newRow("private") << "0700" << true;
    // Another user made the folder a start without a runtime folder used to
    // take in the shared temporary folder.
    QTest::newRow("unset, temporary folder taken") << "unset" << false;
    QTest::newRow("foreign-owned") << "0700 nobody" << false;
    QTest::newRow("world-writable") << "1777" << false;
    QTest::newRow("group-writable") << "0770" << false;
    QTest::newRow("relative") << "relative" << false;
}

void TestDesktopServices::theSessionFolderIsOneOnlyWeCanUse()
{
    QFETCH(QString, runtime);
    QFETCH(bool, runtimeUsed);
    const SavedEnvironment saved{"TMPDIR", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};
    QTemporaryDir root;
    const QString runtimePath = root.filePath("runtime");
    const QString tmp = root.filePath("tmp");
    QVERIFY(QDir().mkpath(runtimePath) && QDir().mkpath(tmp));
    const QString taken = tmp + QString("/corvelle-%1").arg(getuid());
    QVERIFY(QDir().mkpath(taken));
    QVERIFY(::chown(QFile::encodeName(taken).constData(), 65534, 65534) == 0 || getuid() != 0);
    qputenv("TMPDIR", tmp.toUtf8());
    qputenv("XDG_DATA_HOME", root.filePath("data").toUtf8());
    const QByteArray nativeRuntime = QFile::encodeName(runtimePath);
    if (runtime == "unset") {
        qunsetenv("XDG_RUNTIME_DIR");
    } else if (runtime == "relative") {
        qputenv("XDG_RUNTIME_DIR", "runtime");
    } else {
        QVERIFY(::chmod(nativeRuntime.constData(), runtime.section(' ', 0, 0).toUInt(nullptr, 8)) == 0);
        if (runtime.endsWith(" nobody") && ::chown(nativeRuntime.constData(), 65534, 65534) != 0)
            QSKIP("only root can give a folder to another user");
        qputenv("XDG_RUNTIME_DIR", nativeRuntime);
    }

    const QString expected = runtimeUsed ? runtimePath : root.filePath("data/Corvelle/run");
    auto first = SingleInstance::forThisSession();
    QCOMPARE(first->claim(), SingleInstance::Role::primary);
    QCOMPARE(QFileInfo(first->socketPath()).absolutePath(), expected);
    struct stat info {};
    QVERIFY(::stat(QFile::encodeName(expected).constData(), &info) == 0);
    QCOMPARE(info.st_uid, getuid());
    QCOMPARE(info.st_mode & 0777, 0700u);
    // A second start finds the first one, so it hands over instead of
    // starting another application.
    QCOMPARE(SingleInstance::forThisSession()->claim(), SingleInstance::Role::secondary);
}

void TestDesktopServices::autostartEntryQuotesThePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("execLine");
    QTest::newRow("plain") << "/usr/bin/corvelle" << R"(Exec="/usr/bin/corvelle")";
    QTest::newRow("space") << "/opt/my apps/corvelle" << R"(Exec="/opt/my apps/corvelle")";
    QTest::newRow("quote and dollar") << R"(/opt/a"b$c/corvelle)" << R"(Exec="/opt/a\\"b\\$c/corvelle")";
    QTest::newRow("backslash") << R"(/opt/a\b/corvelle)" << R"(Exec="/opt/a\\\\b/corvelle")";
    QTest::newRow("percent") << "/opt/100%/corvelle" << R"(Exec="/opt/100%%/corvelle")";
}

void TestDesktopServices::autostartEntryQuotesThePath()
{
    QFETCH(QString, path);
    QFETCH(QString, execLine);
    const QStringList lines = QString::fromUtf8(LaunchAtLogin::entryText(path)).split('\n');
    QVERIFY2(lines.contains(execLine), qPrintable(lines.join(" | ")));
    QCOMPARE(lines.filter(QRegularExpression("^Exec=")).size(), 1);
}

void TestDesktopServices::launchAtLoginWritesAndRemovesTheEntry()
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString entry = config.filePath("autostart/corvelle.desktop");
    QCOMPARE(LaunchAtLogin::entryPath(), entry);

    QCOMPARE(LaunchAtLogin::apply(true, "/usr/bin/corvelle"), QString());
    QVERIFY(QFile::exists(entry));
    QCOMPARE(LaunchAtLogin::apply(false, "/usr/bin/corvelle"), QString());
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(LaunchAtLogin::apply(false, "/usr/bin/corvelle"), QString());  // nothing to remove is fine

    QVERIFY(!LaunchAtLogin::apply(true, "corvelle").isEmpty());
    QVERIFY(!LaunchAtLogin::apply(true, "/opt/x\nHidden=true/corvelle").isEmpty());
    QVERIFY(!QFile::exists(entry));

    // A failure is printed, and the choice is kept as the user made it.
    QFile blocker(config.filePath("autostart"));
    QDir(config.filePath("autostart")).removeRecursively();
    QVERIFY(blocker.open(QIODevice::WriteOnly));  // a file where the folder goes
    blocker.close();
    QSettings().remove(PreferencesViewModel::launchAtLoginKey);
    PreferencesViewModel preferences;
    CapturedStdout out;
    preferences.setLaunchAtLogin(true);
    QVERIFY2(out.text().startsWith("Failed to set launch at login: "), qPrintable(out.text()));
    QVERIFY(preferences.launchAtLogin());
    QVERIFY(QSettings().value(PreferencesViewModel::launchAtLoginKey).toBool());
}

int main(int argc, char* argv[])
{
    return runWithPrivateSettings<TestDesktopServices>(argc, argv);
}

#include "tst_desktop_services.moc"
