// Small desktop services: the single-instance channel and the autostart
// entry that "Launch at Login" writes.

#include "services/launch_at_login.h"
#include "services/single_instance.h"
#include "test_support.h"
#include "viewmodels/preferences_view_model.h"

#include <QSettings>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

using namespace corvelle;
using namespace corvelle::testing;

class TestDesktopServices : public QObject {
    Q_OBJECT

private slots:
    void secondInstanceHandsItsCommandOver();
    void sharedFolderIsNotTrusted();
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
    QTemporaryDir settings;  // QSettings of this test only
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("CorvelleTest");
    QCoreApplication::setApplicationName("CorvelleTest");
    TestDesktopServices test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_services.moc"
