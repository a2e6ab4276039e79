// SPDX-License-Identifier: MIT
// Global shortcuts through the desktop portal's GlobalShortcuts interface,
// against a stand-in portal of the test's own (portal/standin_portal.py: not
// xdg-desktop-portal, which needs a desktop that cannot run here, but the
// documented behaviour of the interface and its Request and Session
// objects). CTest runs this under dbus-run-session with
// portal/session-bus.conf, a bus that starts no service on demand: the only
// portal on it is the stand-in.

#include "portal/standin_portal.h"
#include "services/platform/global_keyboard.h"
#include "services/platform/portal/desktop_portal.h"
#include "services/platform/portal/portal_triggers.h"
#include "test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using namespace corvelle;
using namespace corvelle::testing;
using namespace std::chrono_literals;

namespace {

const QString globalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString refused = QStringLiteral("The desktop refused Corvelle's request for global shortcuts");
const QString revoked = QStringLiteral("The desktop ended Corvelle's global shortcuts");
const QString noPortal = QStringLiteral("The desktop portal (org.freedesktop.portal.Desktop) is not on the session bus");
const QString ended =
    QStringLiteral("The desktop ended Corvelle's request for global shortcuts (cancelled in its dialog, or turned down)");
const QString otherSession = QStringLiteral("/org/freedesktop/portal/desktop/session/1_99/someone_else");

KeyChord chord(const char* text)
{
    return *KeyChord::parse(QLatin1String(text));
}

const std::vector<KeyChord> defaultChords = {chord("Super+C"), chord("Super+V"), chord("Ctrl+Alt+S")};
const QString defaultBind = QStringLiteral(
    "save-to-slot=LOGO+c(Save to Slot) paste-from-slot=LOGO+v(Paste from Slot) toggle-panel=CTRL+ALT+s(Toggle Panel)");

// What the keyboard told its handlers, from whichever thread.
class Recorder {
public:
    struct Press {
        int index;
        QString token;
        bool operator==(const Press&) const = default;
    };

    GlobalKeyboard::Handlers handlers()
    {
        return {
            [this](const GlobalKeyPress& key) {
                std::lock_guard lock(mutex_);
                if (key.kind == GlobalKeyPress::Kind::chord)
                    presses_.push_back({key.chordIndex, key.activationToken});
            },
            [] { return false; },
            [this] {
                std::lock_guard lock(mutex_);
                ++lost_;
            },
            [this](int index, std::optional<KeyChord> chord) {
                std::lock_guard lock(mutex_);
                changes_.emplace_back(index, chord);
            },
        };
    }

    std::vector<Press> presses() const
    {
        std::lock_guard lock(mutex_);
        return presses_;
    }
    int lost() const
    {
        std::lock_guard lock(mutex_);
        return lost_;
    }
    std::vector<std::pair<int, std::optional<KeyChord>>> changes() const
    {
        std::lock_guard lock(mutex_);
        return changes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Press> presses_;
    int lost_ = 0;
    std::vector<std::pair<int, std::optional<KeyChord>>> changes_;
};

// The session of a "BindShortcuts session=PATH ..." line.
QString sessionOf(const QString& bindLine)
{
    return bindLine.section(QLatin1Char(' '), 1, 1).section(QLatin1Char('='), 1);
}

// The rest of such a line: the shortcuts as given.
QString shortcutsOf(const QString& bindLine)
{
    return bindLine.section(QLatin1Char(' '), 2);
}

// The reason a grab failed, or "grabbed".
QString grabOutcome(GlobalKeyboard& keyboard, const std::vector<KeyChord>& chords)
{
    const auto failure = keyboard.grabChords(chords);
    return failure ? failure->reason : QStringLiteral("grabbed");
}

QString reasonOf(GlobalKeyboard& keyboard)
{
    return keyboard.unavailableReason().value_or(QStringLiteral("available"));
}

bool becomesBound(GlobalKeyboard& keyboard)
{
    return waitFor([&] { return !keyboard.unavailableReason(); }, 10000);
}

}  // namespace

class TestGlobalShortcutsPortal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString problem = StandinPortal::setupProblem();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(home_.isValid());
        for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qputenv(name, home_.path().toUtf8());
    }

    void triggersInTheShortcutsFormat_data()
    {
        QTest::addColumn<QString>("chord");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("logo") << "Super+C" << "LOGO+c";
        QTest::newRow("ctrl alt") << "Ctrl+Alt+S" << "CTRL+ALT+s";
        QTest::newRow("shift logo") << "Shift+Super+V" << "SHIFT+LOGO+v";
        QTest::newRow("function key") << "Ctrl+F5" << "CTRL+F5";
        QTest::newRow("punctuation") << "Ctrl+Shift+," << "CTRL+SHIFT+comma";
    }

    void triggersInTheShortcutsFormat()
    {
        QFETCH(QString, chord);
        QFETCH(QString, trigger);
        QCOMPARE(portal_triggers::triggerOf(*KeyChord::parse(chord)), trigger);
        QCOMPARE(portal_triggers::chordOf(trigger), KeyChord::parse(chord));
    }

    // How desktops describe triggers; nothing for what a chord cannot hold.
    void triggerDescriptionsRead_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("chord");  // empty: none
        QTest::newRow("desktop's words") << "Super+V" << "Super+V";
        QTest::newRow("format's words") << "LOGO+v" << "Super+V";
        QTest::newRow("mixed case") << "Ctrl+Alt+S" << "Ctrl+Alt+S";
        QTest::newRow("spaces") << "Ctrl + Shift + X" << "Ctrl+Shift+X";
        QTest::newRow("gtk") << "<Control><Alt>t" << "Ctrl+Alt+T";
        QTest::newRow("GNOME's portal") << "Press <Super>c" << "Super+C";
        QTest::newRow("GNOME's, in another language") << "Drücken Sie <Shift><Super>v" << "Shift+Super+V";
        QTest::newRow("a word and no chord") << "Press c" << "";
        QTest::newRow("no modifier") << "V" << "";
        QTest::newRow("unknown modifier") << "Hyper+V" << "";
        QTest::newRow("unknown key") << "Super+Print" << "";
        QTest::newRow("empty") << "" << "";
    }

    void triggerDescriptionsRead()
    {
        QFETCH(QString, description);
        QFETCH(QString, chord);
        QCOMPARE(portal_triggers::chordOf(description), KeyChord::parse(chord));
    }

    // The ids, descriptions and preferred triggers the desktop is given,
    // once: the same chords again, or a release and grab while the desktop
    // still asks the user (the manager's check and start), bind nothing new.
    void bindsOncePerChords()
    {
        StandinPortal portal({});
        QVERIFY(portal.ready());
        Recorder recorder;
        auto keyboard = GlobalKeyboard::createGlobalShortcutsPortal(recorder.handlers());
        QCOMPARE(reasonOf(*keyboard), QStringLiteral("available"));
        QCOMPARE(grabOutcome(*keyboard, defaultChords), QStringLiteral("grabbed"));
        keyboard->releaseChords();
        QCOMPARE(grabOutcome(*keyboard, defaultChords), QStringLiteral("grabbed"));
        QVERIFY(becomesBound(*keyboard));
        QCOMPARE(grabOutcome(*keyboard, defaultChords), QStringLiteral("grabbed"));
        const QStringList binds = portal.lines(QStringLiteral("BindShortcuts"));
        QCOMPARE(binds.size(), 1);
        QCOMPARE(shortcutsOf(binds.at(0)), defaultBind);
        QCOMPARE(portal.lines(QStringLiteral("Session.Close")), QStringList());
        // The application id comes first: a host program has none otherwise.
        QCOMPARE(portal.lines(QStringLiteral("Register")), QStringList{"Register io.github.corvelle.Corvelle"});
        QCOMPARE(recorder.lost(), 0);
    }

    void otherChordsBindInANewSession()
    {
        StandinPortal portal({});
        QVERIFY(portal.ready());
        Recorder recorder;
        auto keyboard = GlobalKeyboard::createGlobalShortcutsPortal(recorder.handlers());
        QCOMPARE(grabOutcome(*keyboard, defaultChords), QStringLiteral("grabbed"));
        QVERIFY(becomesBound(*keyboard));
        std::vector<KeyChord> changed = defaultChords;
        changed[2] = chord("Ctrl+Alt+T");
        changed.push_back(chord("Shift+Super+V"));
        QCOMPARE(grabOutcome(*keyboard, changed), QStringLiteral("grabbed"));
        QVERIFY(becomesBound(*keyboard));
        const QStringList binds = portal.lines(QStringLiteral("BindShortcuts"));
        QCOMPARE(binds.size(), 2);
        QVERIFY(sessionOf(binds.at(0)) != sessionOf(binds.at(1)));
        QCOMPARE(shortcutsOf(binds.at(1)),
                 QStringLiteral("save-to-slot=LOGO+c(Save to Slot) paste-from-slot=LOGO+v(Paste from Slot) "
                                "toggle-panel=CTRL+ALT+t(Toggle Panel) chord-3=SHIFT+LOGO+v(Shortcut 4)"));
        QCOMPARE(portal.lines(QStringLiteral("Session.Close")).size(), 1);
        // The new session's shortcuts are ours, the old one's are not.
        QVERIFY(portal.control(QStringLiteral("Press"), {sessionOf(binds.at(0)), QStringLiteral("save-to-slot"), QString()}));
        QVERIFY(portal.control(QStringLiteral("Press"), {QString(), QStringLiteral("chord-3"), QString()}));
        QVERIFY(waitFor([&] { return !recorder.presses().empty(); }, 5000));
        QCOMPARE(recorder.presses(), (std::vector<Recorder::Press>{{3, QString()}}));
        // Released: the session goes and presses are not ours any more.
        keyboard->releaseChords();
        QVERIFY(waitFor([&] { return portal.lines(QStringLiteral("Session.Close")).size() == 2; }, 5000));
    }

    // Each press of a known id of our session arrives as its chord, with
    // the desktop's activation token; anything else is not ours. A known
    // press follows each, so that one wrongly taken would show.
    void pressesArriveAsChords_data()
    {
        QTest::addColumn<QString>("session");  // empty: the bound one
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("index");  // -1: ignored
        QTest::newRow("save") << "" << "save-to-slot" << "" << 0;
        QTest::newRow("paste with a token") << "" << "paste-from-slot" << "token-42" << 1;
        QTest::newRow("toggle") << "" << "toggle-panel" << "" << 2;
        QTest::newRow("unknown id") << "" << "open-everything" << "" << -1;
        QTest::newRow("another session") << otherSession << "save-to-slot" << "" << -1;
    }

    void pressesArriveAsChords()
    {
        QFETCH(QString, session);
        QFETCH(QString, id);
        QFETCH(QString, token);
        QFETCH(int, index);
        StandinPortal portal({});
        QVERIFY(portal.ready());
        Recorder recorder;
        auto keyboard = GlobalKeyboard::createGlobalShortcutsPortal(recorder.handlers());
        QCOMPARE(grabOutcome(*keyboard, defaultChords), QStringLiteral("grabbed"));
        QVERIFY(becomesBound(*keyboard));
        QVERIFY(portal.control(QStringLiteral("Press"), {session, id, token}));
        QVERIFY(portal.control(QStringLiteral("Press"), {QString(), QStringLiteral("toggle-panel"), QStringLiteral("last")}));
        std::vector<Recorder::Press> expected;
        if (index >= 0)
            expected.push_back({index, token});
        expected.push_back({2, QStringLiteral("last")});
        QVERIFY(waitFor([&] { return recorder.presses().size() >= expected.size(); }, 5000));
        QCOMPARE(recorder.presses(), expected);
    }

    // The user says no, or does not answer: the reason says which, the
    // caller hears it, and the desktop is not asked again in this run.
    void unansweredOrRefusedHoldsForTheRun_data()
    {
        QTest::addColumn<QString>("bind");  // what the stand-in does with BindShortcuts
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("requestsClosed");  // the dialog we stopped waiting for
        QTest::newRow("refused") << "refuse" << refused << 0;
        QTest::newRow("cancelled, as GNOME answers it") << "end" << ended << 0;
        QTest::newRow("no answer") << "silent"
                                   << "The desktop did not answer Corvelle's request for global shortcuts within 2 seconds"
                                   << 1;
    }

    void unansweredOrRefusedHoldsForTheRun()
    {
        QFETCH(QString, bind);
        QFETCH(QString, reason);
        QFETCH(int, requestsClosed);
        StandinPortal portal({QStringLiteral("--bind"), bind});
        QVERIFY(portal.ready());
        Recorder recorder;
        auto keyboard = GlobalKeyboard::createGlobalShortcutsPortal(recorder.handlers(), 2s);
        QCOMPARE(grabOutcome(*keyboard, defaultChords), QStringLiteral("grabbed"));
        QVERIFY(waitFor([&] { return recorder.lost() == 1; }, 10000));
        QCOMPARE(reasonOf(*keyboard), reason);
        QCOMPARE(grabOutcome(*keyboard, defaultChords), reason);
        QCOMPARE(reasonOf(*keyboard), reason);
        QCOMPARE(portal.lines(QStringLiteral("BindShortcuts")).size(), 1);
        QCOMPARE(portal.lines(QStringLiteral("Request.Close")).size(), requestsClosed);
        QCOMPARE(portal.lines(QStringLiteral("Session.Close")).size(), 1);
        QCOMPARE(recorder.lost(), 1);
    }

    // GNOME 48 answers its dialog's "Add" with 2, the code of "Cancel", and
    // the shortcuts it bound.
    void addAnsweredAsEndedBinds()
    {
        StandinPortal portal({QStringLiteral("--bind"), QStringLiteral("accept-as-ended")});
        QVERIFY(portal.ready());
        Recorder recorder;
        auto keyboard = GlobalKeyboard::createGlobalShortcutsPortal(recorder.handlers());
        QCOMPARE(grabOutcome(*keyboard, defaultChords), QStringLiteral("grabbed"));
        QVERIFY(becomesBound(*keyboard));
        QVERIFY(portal.control(QStringLiteral("Press"), {QString(), QStringLiteral("paste-from-slot"), QString()}));
        QVERIFY(waitFor([&] { return !recorder.presses().empty(); }, 5000));
        QCOMPARE(recorder.presses(), (std::vector<Recorder::Press>{{1, QString()}}));
        QCOMPARE(portal.lines(QStringLiteral("Session.Close")), QStringList());
        QCOMPARE(recorder.lost(), 0);
    }

    // The application id is registered before any call of the interface,
    // where the portal has a registry; one the portal refuses (no desktop
    // entry of that name installed) is told with the fix, and no session is
    // asked for: GNOME 50 would refuse it, GNOME 48's dialog turn it down.
    void applicationIdRegistered_data()
    {
        QTest::addColumn<QStringList>("portal");
        QTest::addColumn<QString>("reason");  // empty: available
        QTest::newRow("registered") << QStringList{"--require-app-id"} << QString();
        QTest::newRow("portal before the registry") << QStringList{"--registry", "absent"} << QString();
        QTest::newRow("no desktop entry")
            << QStringList{"--registry", "refuse", "--require-app-id"}
            << "The desktop portal does not know Corvelle by its desktop entry io.github.corvelle.Corvelle.desktop "
               "(Could not register app ID: App info not found for 'io.github.corvelle.Corvelle')";
    }

    void applicationIdRegistered()
    {
        QFETCH(QStringList, portal);
        QFETCH(QString, reason);
        StandinPortal standin(portal);
        QVERIFY(standin.ready());
        Recorder recorder;
        auto keyboard = GlobalKeyboard::createGlobalShortcutsPortal(recorder.handlers());
        if (reason.isEmpty()) {
            QCOMPARE(reasonOf(*keyboard), QStringLiteral("available"));
            QCOMPARE(grabOutcome(*keyboard, defaultChords), QStringLiteral("grabbed"));
            QVERIFY(becomesBound(*keyboard));
            const QStringList calls = standin.lines(QString());
            QCOMPARE(calls.value(0), QStringLiteral("Register io.github.corvelle.Corvelle"));
            QCOMPARE(standin.lines(QStringLiteral("BindShortcuts")).size(), 1);
            return;
        }
        QCOMPARE(reasonOf(*keyboard), reason);
        QVERIFY(keyboard->unavailableFix().contains(QStringLiteral("io.github.corvelle.Corvelle.desktop")));
        QCOMPARE(grabOutcome(*keyboard, defaultChords), reason);
        QCOMPARE(standin.lines(QStringLiteral("GlobalShortcuts.")), QStringList());
        QCOMPARE(recorder.lost(), 0);
    }

    void revokedByTheDesktop()
    {
        StandinPortal portal({});
        QVERIFY(portal.ready());
        Recorder recorder;
        auto keyboard = GlobalKeyboard::createGlobalShortcutsPortal(recorder.handlers());
        QCOMPARE(grabOutcome(*keyboard, defaultChords), QStringLiteral("grabbed"));
        QVERIFY(becomesBound(*keyboard));
        QVERIFY(portal.control(QStringLiteral("Revoke")));
        QVERIFY(waitFor([&] { return recorder.lost() == 1; }, 5000));
        QCOMPARE(reasonOf(*keyboard), revoked);
        QVERIFY(portal.control(QStringLiteral("Press"), {QString(), QStringLiteral("save-to-slot"), QString()}));
        QCOMPARE(grabOutcome(*keyboard, defaultChords), revoked);
        QCOMPARE(portal.lines(QStringLiteral("BindShortcuts")).size(), 1);
        QCOMPARE(recorder.presses(), std::vector<Recorder::Press>());
    }

    // The portal gone mid-session: the caller hears it; once a portal is
    // back, the next grab binds with it.
    void portalVanishing()
    {
        Recorder recorder;
        std::shared_ptr<GlobalKeyboard> keyboard;
        {
            StandinPortal portal({});
            QVERIFY(portal.ready());
            keyboard = GlobalKeyboard::createGlobalShortcutsPortal(recorder.handlers());
            QCOMPARE(grabOutcome(*keyboard, defaultChords), QStringLiteral("grabbed"));
            QVERIFY(becomesBound(*keyboard));
            QVERIFY(portal.control(QStringLiteral("Quit")));
            QVERIFY(waitFor([&] { return recorder.lost() == 1; }, 5000));
            QVERIFY(waitFor([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     QStringLiteral("org.freedesktop.portal.Desktop")); }, 5000));
        }
        QCOMPARE(reasonOf(*keyboard), noPortal);
        QCOMPARE(grabOutcome(*keyboard, defaultChords), noPortal);
        StandinPortal back({});
        QVERIFY(back.ready());
        QCOMPARE(reasonOf(*keyboard), QStringLiteral("available"));
        QCOMPARE(grabOutcome(*keyboard, defaultChords), QStringLiteral("grabbed"));
        QVERIFY(becomesBound(*keyboard));
        QCOMPARE(back.lines(QStringLiteral("BindShortcuts")).size(), 1);
        QVERIFY(back.control(QStringLiteral("Press"), {QString(), QStringLiteral("paste-from-slot"), QString()}));
        QVERIFY(waitFor([&] { return !recorder.presses().empty(); }, 5000));
        QCOMPARE(recorder.presses(), (std::vector<Recorder::Press>{{1, QString()}}));
        QCOMPARE(recorder.lost(), 1);
    }

    void withoutTheInterface_data()
    {
        QTest::addColumn<QStringList>("portal");  // the stand-in's arguments; none runs when empty
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("version");  // the probe's; 0 for none
        QTest::newRow("no portal") << QStringList() << noPortal << 0;
        QTest::newRow("no GlobalShortcuts") << QStringList{"--without-global-shortcuts"}
                                            << "The desktop portal has no GlobalShortcuts interface (it came with "
                                               "xdg-desktop-portal 1.16; GNOME offers it from 48)"
                                            << 0;
        QTest::newRow("offered") << QStringList{"--bind", "accept"} << QString() << 1;
    }

    void withoutTheInterface()
    {
        QFETCH(QStringList, portal);
        QFETCH(QString, reason);
        QFETCH(int, version);
        std::optional<StandinPortal> standin;
        if (!portal.isEmpty()) {
            standin.emplace(portal);
            QVERIFY(standin->ready());
        }
        QCOMPARE(DesktopPortal::interfaceVersion(globalShortcuts).value_or(0), uint(version));
        Recorder recorder;
        auto keyboard = GlobalKeyboard::createGlobalShortcutsPortal(recorder.handlers());
        if (reason.isEmpty()) {
            QCOMPARE(reasonOf(*keyboard), QStringLiteral("available"));
            return;
        }
        QCOMPARE(reasonOf(*keyboard), reason);
        QCOMPARE(grabOutcome(*keyboard, defaultChords), reason);
        QCOMPARE(recorder.lost(), 0);
    }

    void versionProbeIsOfTheNamedInterface()
    {
        StandinPortal portal({});
        QVERIFY(portal.ready());
        QCOMPARE(DesktopPortal::interfaceVersion(QStringLiteral("org.freedesktop.portal.RemoteDesktop")), 2u);
        QCOMPARE(DesktopPortal::interfaceVersion(QStringLiteral("org.freedesktop.portal.ScreenCast")), std::nullopt);
    }

    // The desktop's settings gave a shortcut other keys: reported when a
    // chord can hold them, and held as ours, so the caller's grab of the
    // new chords binds nothing new. A known change follows each, so that
    // one wrongly reported would show.
    void changedTriggersReported_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("index");  // -1: not reported
        QTest::addColumn<QString>("chord");
        QTest::newRow("desktop's words") << "paste-from-slot" << "Super+B" << 1 << "Super+B";
        QTest::newRow("format's words") << "save-to-slot" << "LOGO+x" << 0 << "Super+X";
        QTest::newRow("unreadable") << "save-to-slot" << "Hyper+Scroll_Lock" << -1 << "";
        QTest::newRow("unknown id") << "open-everything" << "Super+Q" << -1 << "";
    }

    void changedTriggersReported()
    {
        QFETCH(QString, id);
        QFETCH(QString, description);
        QFETCH(int, index);
        QFETCH(QString, chord);
        StandinPortal portal({});
        QVERIFY(portal.ready());
        Recorder recorder;
        auto keyboard = GlobalKeyboard::createGlobalShortcutsPortal(recorder.handlers());
        QCOMPARE(grabOutcome(*keyboard, defaultChords), QStringLiteral("grabbed"));
        QVERIFY(becomesBound(*keyboard));
        QVERIFY(portal.control(QStringLiteral("ChangeTrigger"), {id, description}));
        QVERIFY(portal.control(QStringLiteral("ChangeTrigger"), {QStringLiteral("toggle-panel"), QStringLiteral("Ctrl+Alt+P")}));
        std::vector<std::pair<int, std::optional<KeyChord>>> expected;
        std::vector<KeyChord> chords = defaultChords;
        if (index >= 0) {
            expected.emplace_back(index, KeyChord::parse(chord));
            chords[std::size_t(index)] = *KeyChord::parse(chord);
        }
        expected.emplace_back(2, KeyChord::parse(QStringLiteral("Ctrl+Alt+P")));
        chords[2] = *KeyChord::parse(QStringLiteral("Ctrl+Alt+P"));
        QVERIFY(waitFor([&] { return recorder.changes().size() >= expected.size(); }, 5000));
        QVERIFY(recorder.changes() == expected);
        QCOMPARE(grabOutcome(*keyboard, chords), QStringLiteral("grabbed"));
        QCOMPARE(portal.lines(QStringLiteral("BindShortcuts")).size(), 1);
    }

private:
    QTemporaryDir home_;
};

QTEST_GUILESS_MAIN(TestGlobalShortcutsPortal)
#include "tst_global_shortcuts_portal.moc"
