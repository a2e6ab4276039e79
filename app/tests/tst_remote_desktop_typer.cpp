// SPDX-License-Identifier: MIT
// Typing through the desktop portal's RemoteDesktop interface, against a
// stand-in portal of the test's own (portal/standin_portal.py: not
// xdg-desktop-portal, which needs a desktop that cannot run here, but the
// documented behaviour of its Request and Session objects). CTest runs this
// under dbus-run-session with portal/session-bus.conf, a bus that starts no
// service on demand: the only portal on it is the stand-in.

#include "portal/standin_portal.h"
#include "services/platform/key_typer.h"
#include "test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace corvelle;
using namespace corvelle::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t keysymEscape = 0xff1b;
// The tests read, seed and remove the saved token under this name, so it has to match the key
// KeyTyper uses in QSettings.
const QString tokenKey = QStringLiteral("remoteDesktopRestoreToken");
const QString refused = QStringLiteral("The desktop refused Corvelle's request to type keys");
const QString closed = QStringLiteral("The desktop ended Corvelle's permission to type keys");
const QString waiting = QStringLiteral("Waiting for the desktop's permission to type keys");

// No reason at all means ready. The typer gets there after its exchange with the portal, hence a
// wait of up to ten seconds instead of a single check.
bool becomesReady(KeyTyper& typer)
{
    return waitFor([&] { return !typer.unavailableReason(); }, 10000);
}

// Compares the whole text, so a change of wording in KeyTyper fails here. Other reasons seen on
// the way, such as the waiting one, do not end the wait. The 15 seconds leave room for the
// 3-second answer limit to run out first.
bool reasonBecomes(KeyTyper& typer, const QString& reason)
{
    return waitFor([&] { return typer.unavailableReason() == reason; }, 15000);
}

}  // namespace

class TestRemoteDesktopTyper : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString problem = StandinPortal::setupProblem();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(settingsDir_.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Corvelle"));
        QCoreApplication::setApplicationName(QStringLiteral("Corvelle"));
        // Applies to QSettings objects made afterwards, so it has to come before the first one, in
        // init(). Without it the tests would change the token in the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    }

    // Qt Test runs this before each data row too. A token left by one row would otherwise be sent
    // as restore_token in the next.
    void init() { QSettings().remove(tokenKey); }

    void typesKeysInOrder_data()
    {
        QTest::addColumn<std::uint32_t>("keysym");
        QTest::addColumn<bool>("withCtrl");
        QTest::addColumn<QStringList>("expected");  // evdev codes: Ctrl 29, c 46, v 47, Escape 1
        // The keysym of a Latin-1 character equals its character code, so 'v' can be passed as it
        // is. Ctrl has to enclose the key: down first, up last.
        QTest::newRow("ctrl+v") << std::uint32_t('v') << true
                                << QStringList{"key 29 down", "key 47 down", "key 47 up", "key 29 up"};
        QTest::newRow("ctrl+c") << std::uint32_t('c') << true
                                << QStringList{"key 29 down", "key 46 down", "key 46 up", "key 29 up"};
        QTest::newRow("escape") << keysymEscape << false << QStringList{"key 1 down", "key 1 up"};
    }

    void typesKeysInOrder()
    {
        QFETCH(std::uint32_t, keysym);
        QFETCH(bool, withCtrl);
        QFETCH(QStringList, expected);
        StandinPortal portal({});
        QVERIFY(portal.ready());
        auto typer = KeyTyper::createRemoteDesktopPortal();
        QVERIFY(becomesReady(*typer));
        withCtrl ? typer->typeWithCtrl(keysym) : typer->typeKey(keysym);
        // The second round shows that the session still types after the first and that no key was
        // left held down.
        withCtrl ? typer->typeWithCtrl(keysym) : typer->typeKey(keysym);
        // For ctrl+v this waits for 8 events, for escape 4. With >= an event too many ends the
        // wait as well, and the comparison below then shows the full list.
        QVERIFY(waitFor([&] { return portal.keys().size() >= 2 * expected.size(); }, 10000));
        QCOMPARE(portal.keys(), expected + expected);
    }

    void restoreTokenCarriesTheGrantToTheNextRun()
    {
        StandinPortal portal({QStringLiteral("--token-prefix"), QStringLiteral("grant")});
        QVERIFY(portal.ready());
        // The typer dies at the end of each pass, which stands for the application quitting, while
        // the portal lives on and keeps numbering its tokens. Run 1 sends no token and saves
        // grant-1; run 2 sends grant-1 and saves grant-2 over it.
        for (int run = 1; run <= 2; ++run) {
            auto typer = KeyTyper::createRemoteDesktopPortal();
            QVERIFY(becomesReady(*typer));
            QCOMPARE(QSettings().value(tokenKey).toString(), QStringLiteral("grant-%1").arg(run));
        }
        QCOMPARE(portal.lines(QStringLiteral("SelectDevices")),
                 QStringList({"SelectDevices types=1 persist_mode=2",
                              "SelectDevices types=1 persist_mode=2 restore_token=grant-1"}));
    }

    // Refused, unanswered or closed: the reason says which, keys asked for
    // are dropped, and the desktop is not asked again in this run.
    void endedSessionTypesNothing_data()
    {
        QTest::addColumn<QString>("start");  // what the stand-in does with Start
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("tokenKept");
        QTest::addColumn<bool>("requestClosed");  // we closed the dialog left open
        // A refusal also drops the saved token.
        QTest::newRow("refused") << "refuse" << refused << false << false;
        QTest::newRow("refused, the session closed with the answer") << "refuse-closing" << refused << false << false;
        QTest::newRow("no answer") << "silent"
                                   << "The desktop did not answer Corvelle's request to type keys within 3 seconds"
                                   << true << true;
        // The token of the closed session stays: the desktop decides next run.
        QTest::newRow("closed by the desktop") << "close" << closed << true << false;
    }

    void endedSessionTypesNothing()
    {
        QFETCH(QString, start);
        QFETCH(QString, reason);
        QFETCH(bool, tokenKept);
        QFETCH(bool, requestClosed);
        // Seeded so that there is a token to lose: after a refusal its absence means the typer
        // removed it.
        QSettings().setValue(tokenKey, QStringLiteral("old-grant"));
        StandinPortal portal({QStringLiteral("--start"), start, QStringLiteral("--token-prefix"), QStringLiteral("new")});
        QVERIFY(portal.ready());
        // The limit of 3 seconds is also part of the expected "no answer" text, so change the two
        // together.
        auto typer = KeyTyper::createRemoteDesktopPortal(3s);
        if (start == QLatin1String("silent")) {
            QVERIFY(reasonBecomes(*typer, waiting));
            // Typed while the request is still open: this key must be dropped, not queued for
            // later.
            typer->typeWithCtrl('v');
        }
        QVERIFY(reasonBecomes(*typer, reason));
        typer->typeWithCtrl('v');
        typer->typeKey(keysymEscape);
        // Nothing is to happen: give a wrongly posted key time to arrive.
        QTest::qWait(500);
        QCOMPARE(typer->unavailableReason(), reason);
        QCOMPARE(portal.keys(), QStringList());
        // Typing after the end must not start a second request, so the count stays at one.
        QCOMPARE(portal.lines(QStringLiteral("Start")).size(), 1);
        QCOMPARE(portal.lines(QStringLiteral("Request.Close")).size(), requestClosed ? 1 : 0);
        QCOMPARE(QSettings().contains(tokenKey), tokenKept);
    }

    void withoutAPortalOfOurOwn_data()
    {
        QTest::addColumn<QStringList>("portal");  // the stand-in's arguments; none runs when empty
        QTest::addColumn<bool>("anotherUser");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no portal") << QStringList() << false
                                   << "The desktop portal (org.freedesktop.portal.Desktop) is not on the session bus";
        QTest::newRow("no RemoteDesktop") << QStringList{"--without-remote-desktop"} << false
                                          << "The desktop portal has no RemoteDesktop interface";
        QTest::newRow("another user's") << QStringList{"--start", "accept"} << true
                                        << "org.freedesktop.portal.Desktop belongs to another user (uid 65534)";
    }

    void withoutAPortalOfOurOwn()
    {
        QFETCH(QStringList, portal);
        QFETCH(bool, anotherUser);
        QFETCH(QString, reason);
        // Checked before anything is started, as only root can run a process under another uid;
        // the other rows run for any user.
        if (anotherUser && ::getuid() != 0)
            QSKIP("starting the stand-in as another user needs root");
        // Optional because the "no portal" row must leave the bus without one. Declared outside
        // the if, it lives until the typer is gone.
        std::optional<StandinPortal> standin;
        if (!portal.isEmpty()) {
            standin.emplace(portal, anotherUser ? StandinPortal::Owner::anotherUser : StandinPortal::Owner::us);
            QVERIFY(standin->ready());
        }
        auto typer = KeyTyper::createRemoteDesktopPortal();
        QVERIFY(reasonBecomes(*typer, reason));
    }

private:
    QTemporaryDir settingsDir_;
};

QTEST_GUILESS_MAIN(TestRemoteDesktopTyper)
#include "tst_remote_desktop_typer.moc"
