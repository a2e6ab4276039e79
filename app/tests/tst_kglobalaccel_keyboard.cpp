// SPDX-License-Identifier: MIT
// The KGlobalAccel back-end against the real service: KWin's, inside a
// headless KWin (app/tests/wayland/kwin_session.py runs the test there),
// and a KGlobalAccel daemon of the test's own (kglobalaccel5 or, from
// Plasma 6, kglobalacceld) on a private bus where the service must be
// missing, stopped or restarted. Presses come from the service's
// own invokeShortcut, which emits the same signal a key press does.

#include "services/keys/key_chord.h"
#include "services/platform/global_keyboard.h"
#include "chord_backend_doubles.h"
#include "test_support.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace corvelle;
using corvelle::testing::waitFor;

namespace {

// Each test builds a global keyboard with a recorder for its callbacks, grabs three chords, and
// then checks the result from two sides. A separate bus connection plays the settings dialog,
// another program and the key press, while the recorder shows what the keyboard reported back.
// Presses and service losses arrive asynchronously, so a test first waits for the recorder, then
// calls unavailableReason() to let the keyboard finish its registrations, and only then asks the
// service what it holds. Tests that need a missing, frozen or restarted service swap the session
// bus address first and create the keyboard afterwards.
constexpr int pasteIndex = 1;
const QString ours = QStringLiteral("corvelle");
// The order is that of defaultChords(): position 1 is the paste action here and Super+V there, and
// a press of it is reported with chordIndex 1. Change both lists together, along with the indexes
// in the data tables.
const QStringList chordActions = {"save-to-slot", "paste-from-slot", "toggle-panel"};
// KGlobalAccel carries a key as one int, with the modifiers in the high bits and the key in the
// low ones: Super+C is 0x10000000 | 0x43 = 0x10000043. The cast keeps this plain integer
// arithmetic, since in Qt 6 a Qt modifier combined with a Qt key gives a QKeyCombination instead.
const int metaC = int(Qt::META) | Qt::Key_C;
const int metaV = int(Qt::META) | Qt::Key_V;
const int ctrlAltS = int(Qt::CTRL) | int(Qt::ALT) | Qt::Key_S;

// The position in this list is the chordIndex that presses, failures and changes report. The parse
// results are dereferenced unchecked, so a text put here must be one that KeyChord::parse accepts.
std::vector<KeyChord> defaultChords()
{
    return {*KeyChord::parse(QStringLiteral("Super+C")), *KeyChord::parse(QStringLiteral("Super+V")),
            *KeyChord::parse(QStringLiteral("Ctrl+Alt+S"))};
}

// What the desktop's shortcut settings and other programs see and do, on
// a bus connection of the test's.
class Desktop {
public:
    // Without an argument it talks to the service on the session bus the test was started in.
    // Tests with a bus of their own pass that connection instead.
    explicit Desktop(QDBusConnection connection = QDBusConnection::sessionBus()) : connection_(std::move(connection)) {}

    // Blocks for at most five seconds. An error reply is only logged, and the callers read
    // value(0), which gives an invalid variant if the reply has no arguments, so their casts end
    // in an empty list rather than a crash.
    QList<QVariant> call(const QString& method, const QList<QVariant>& arguments,
                         const QString& path = QStringLiteral("/kglobalaccel"),
                         const QString& interface = QStringLiteral("org.kde.KGlobalAccel"))
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), path, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = connection_.call(message, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            qWarning() << method << reply.errorMessage();
        return reply.arguments();
    }

    // Another program's action with its key; the keys it got.
    QList<int> registerAction(const QStringList& id, const QList<int>& keys)
    {
        // The action has to be known to the service before it can be given keys. The returned list
        // is what the service granted, not what was asked for, so the caller can tell whether the
        // key was free.
        call(QStringLiteral("doRegister"), {id});
        // The key list and the flags go through QVariant, whose type decides the D-Bus signature:
        // QList<int> is sent as an array of ints, and the u suffixes make the flags an unsigned
        // int.
        return qdbus_cast<QList<int>>(call(QStringLiteral("setShortcut"), {id, QVariant::fromValue(keys), 2u | 4u}).value(0));
    }

    void unregister(const QString& component, const QString& action)
    {
        call(QStringLiteral("unregister"), {component, action});
    }

    // The component's actions as the settings list them: [component,
    // action, component's name, action's name] each.
    QList<QStringList> actions(const QString& component = ours)
    {
        return qdbus_cast<QList<QStringList>>(call(QStringLiteral("allActionsForComponent"), {QStringList{component}}).value(0));
    }

    // Sorted, so that the tests compare against lists in alphabetical order whatever order the
    // service answers in: paste-from-slot, save-to-slot, toggle-panel. An empty list means that
    // the component has no actions.
    QStringList actionNames(const QString& component = ours)
    {
        QStringList names;
        for (const QStringList& id : actions(component))
            names.append(id.value(1));
        names.sort();
        return names;
    }

    // In ascending order: KGlobalAccel 6.7 answers in an order of its own.
    QList<int> keysOf(const QString& action)
    {
        // The id has the same four parts as in actions(). The two display names are left empty, as
        // component and action are what this lookup is about.
        auto keys = qdbus_cast<QList<int>>(call(QStringLiteral("shortcut"), {QStringList{ours, action, QString(), QString()}}).value(0));
        // Ascending order puts a bare key before the same key with Super, as the modifier sits in
        // the high bits: 0x34 for 4 comes before 0x10000034 for Super+4. The expected lists in the
        // tests are written that way round.
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    // The components holding the key.
    QStringList holdersOf(int key)
    {
        QStringList components;
        // It has to be const: QDBusArgument overloads beginStructure() and its relatives, and the
        // const versions read a message while the others write one.
        const QDBusArgument list = call(QStringLiteral("getGlobalShortcutsByKey"), {key}).value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString action, actionName, component, componentName, context, contextName;
            QList<int> keys, defaults;
            list.beginStructure();
            // A D-Bus structure is read field by field in the order of its signature, so all eight
            // are taken out although only the component is kept. Leaving one out or swapping two
            // types would misread the rest.
            list >> action >> actionName >> component >> componentName >> context >> contextName >> keys >> defaults;
            list.endStructure();
            // One entry for each action holding the key, without removing duplicates. A comparison
            // with a single name therefore also proves that nobody else holds the key.
            components.append(component);
        }
        list.endArray();
        return components;
    }

    // What a key press of the action makes the service do.
    void press(const QString& action, const QString& component = ours)
    {
        // Unlike the other calls, this one goes to the component's own object, /component/corvelle
        // by default, and to that object's interface.
        call(QStringLiteral("invokeShortcut"), {action}, QStringLiteral("/component/") + component,
             QStringLiteral("org.kde.kglobalaccel.Component"));
    }

    // The user choosing other keys for one of our actions in the settings.
    void setForUser(const QString& action, const QList<int>& keys)
    {
        // The action must already be registered by the keyboard, so the tests grab the chords
        // before calling this. An empty key list stands for the user clearing the shortcut.
        call(QStringLiteral("setForeignShortcut"), {QStringList{ours, action, QStringLiteral("Corvelle"), QString()},
                                                    QVariant::fromValue(keys)});
    }

private:
    QDBusConnection connection_;
};

// Another program holding a key for as long as it lives.
class OtherProgram {
public:
    // Registers under a fixed id, so two of these at once would share one action. "Other App" is
    // the display name that the refusal text is expected to show. The Desktop is held by reference
    // and must outlive this object.
    OtherProgram(Desktop& desktop, int key) : desktop_(desktop)
    {
        got_ = desktop_.registerAction({"otherapp", "other-action", "Other App", "Other Action"}, {key});
    }
    ~OtherProgram() { desktop_.unregister(QStringLiteral("otherapp"), QStringLiteral("other-action")); }
    // The tests compare this with the requested key before going on: if the service had not
    // granted it, there would be no conflict to test.
    QList<int> got() const { return got_; }

private:
    Desktop& desktop_;
    QList<int> got_;
};

// A bus of the test's own, where it decides what runs.
class PrivateBus {
public:
    PrivateBus()
    {
        // The daemon stays in the foreground so that QProcess can end it, and prints its address
        // as the first line of standard output. If that line does not come within ten seconds the
        // address stays empty, which isUp() reports.
        daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (daemon_.waitForReadyRead(10000))
            address_ = QString::fromUtf8(daemon_.readLine().trimmed());
        // Kept for the destructor, because the variable belongs to the whole process and later
        // tests need the session's own bus again.
        previous_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // The keyboard reads the address when it connects.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    }

    // The service goes before the bus it is connected to. Tests declare the PrivateBus before the
    // keyboard, so the keyboard is destroyed first, while its bus still runs.
    ~PrivateBus()
    {
        stopService();
        qputenv("DBUS_SESSION_BUS_ADDRESS", previous_);
        // Qt keeps connections by name. Without this, the next PrivateBus would be handed the old
        // connection under the same name instead of one to its new address.
        QDBusConnection::disconnectFromBus(QStringLiteral("test-private"));
        daemon_.kill();
        daemon_.waitForFinished();
    }

    // The first call connects, and later ones return the same connection by its name, so it can be
    // called freely, as the polling in startService() does.
    QDBusConnection connection() { return QDBusConnection::connectToBus(address_, QStringLiteral("test-private")); }

    // A real KGlobalAccel service, started on this bus.
    bool startService()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        // A temporary home keeps the user's saved shortcuts out of the test and the test's out of
        // theirs. It lives as long as this object, so a service started again here finds the same
        // directory.
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // kglobalacceld leaves a Wayland session to KWin and exits at once
        // there: this one serves a bus apart from the session.
        environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        service_.setProcessEnvironment(environment);
        const QString program = serviceProgram();
        if (!QFileInfo(program).isExecutable()) {
            qWarning("CORVELLE_KGLOBALACCEL_DAEMON names no KGlobalAccel daemon (kglobalaccel5 or kglobalacceld)");
            return false;
        }
        service_.start(program, {});
        // A started process does not yet serve anything. Waiting until the bus lists the name
        // keeps a test from meeting a service that is still coming up.
        return waitFor([&] {
            return connection().interface()->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel")).value();
        });
    }

    void stopService()
    {
        // Needed for more than speed: processId() is 0 when nothing runs, and kill() with pid 0
        // signals the whole process group, the test included. This is also the path when a test
        // never started the service.
        if (service_.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(service_.processId()), SIGCONT);
        service_.kill();
        // Waiting until the process has ended lets startService() use the same QProcess again,
        // which cannot start while it still runs.
        service_.waitForFinished();
    }

    // The daemon that serves org.kde.kglobalaccel on its own: kglobalaccel5
    // up to Plasma 5, kglobalacceld (in libexec) from Plasma 6, where KWin
    // serves the name itself in a session. CMake finds it.
    static QString serviceProgram() { return qEnvironmentVariable("CORVELLE_KGLOBALACCEL_DAEMON"); }

    // It is 0 when no service runs, so use it only after startService() has returned true.
    qint64 servicePid() const { return service_.processId(); }
    bool isUp() const { return !address_.isEmpty(); }

private:
    QProcess daemon_;
    QProcess service_;
    QTemporaryDir home_;
    QString address_;
    QByteArray previous_;
};

}  // namespace

// Qt Test runs a slot once for each row of the slot with the same name and _data. The tests share
// the service of the session, so each must leave it without actions of ours: the keyboard and the
// other program are locals whose destructors take their registrations back.
class TestKGlobalAccelKeyboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void chordsAreRegisteredAndPressed_data();
    void chordsAreRegisteredAndPressed();
    void chordsHeldByAnotherProgramAreRefused_data();
    void chordsHeldByAnotherProgramAreRefused();
    void stageEndsWithADigit_data();
    void stageEndsWithADigit();
    void stageLeavesAKeyHeldByAnotherProgram();
    void stageEndsWithEscape();
    void stageEndsWhenDigitsAreNoLongerWanted();
    void releasingOrDestroyingLeavesNothing_data();
    void releasingOrDestroyingLeavesNothing();
    void actionsOfAKilledRunAreRemoved();
    void keysChosenInTheDesktopsSettingsAreReported_data();
    void keysChosenInTheDesktopsSettingsAreReported();
    void serviceThatCannotServeIsReported_data();
    void serviceThatCannotServeIsReported();
    void restartedServiceLosesTheChordsUntilTakenAgain();

private:
    // Opened when the test object is built, before any PrivateBus changes the address, and QtDBus
    // keeps its session bus connection for the process. It therefore goes on talking to the
    // session's service, and a test on a private bus needs a Desktop of its own.
    Desktop desktop_;
};

// Qt Test runs this first and skips the other tests if it fails, so a run outside the session ends
// with one clear message.
void TestKGlobalAccelKeyboard::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel")).value(),
             "run inside kwin_session.py");
}

void TestKGlobalAccelKeyboard::chordsAreRegisteredAndPressed_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("friendlyName");
    QTest::addColumn<int>("key");
    QTest::newRow("Super+C") << 0 << "Save to Slot" << metaC;
    QTest::newRow("Super+V") << 1 << "Paste from Slot" << metaV;
    QTest::newRow("Ctrl+Alt+S") << 2 << "Toggle Panel" << ctrlAltS;
}

void TestKGlobalAccelKeyboard::chordsAreRegisteredAndPressed()
{
    QFETCH(int, index);
    QFETCH(QString, friendlyName);
    QFETCH(int, key);
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createKGlobalAccel(recorder.handlers(), nullptr);
    // An empty answer means that the service can be used; otherwise it holds the reason as text.
    QCOMPARE(keyboard->unavailableReason(), std::nullopt);
    const auto failure = keyboard->grabChords(defaultChords());
    QVERIFY2(!failure, failure ? qPrintable(failure->reason) : "");
    // As the desktop's shortcut settings list it.
    const QStringList id{ours, chordActions[index], QStringLiteral("Corvelle"), friendlyName};
    // All four parts must match, so this checks the names shown to the user as well as the ids.
    QVERIFY2(desktop_.actions().contains(id), qPrintable(desktop_.actionNames().join(' ')));
    QCOMPARE(desktop_.keysOf(chordActions[index]), QList<int>{key});
    desktop_.press(chordActions[index]);
    QVERIFY(recorder.waitForPresses(1));
    QCOMPARE(int(recorder.seen().front().kind), int(GlobalKeyPress::Kind::chord));
    QCOMPARE(recorder.seen().front().chordIndex, index);
}

// In both rows Super+C, the first chord, is free and comes before the refused one. A grab thus has
// something to take back: with Super+V taken, index 0 could be registered before index 1 fails.
void TestKGlobalAccelKeyboard::chordsHeldByAnotherProgramAreRefused_data()
{
    QTest::addColumn<QString>("chord");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("index");
    QTest::newRow("the second") << "Super+V" << metaV << 1;
    QTest::newRow("the last") << "Ctrl+Alt+S" << ctrlAltS << 2;
}

void TestKGlobalAccelKeyboard::chordsHeldByAnotherProgramAreRefused()
{
    QFETCH(QString, chord);
    QFETCH(int, key);
    QFETCH(int, index);
    OtherProgram other(desktop_, key);
    QCOMPARE(other.got(), QList<int>{key});
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createKGlobalAccel(recorder.handlers(), nullptr);
    // Probing answers with a reason for a taken chord and with nothing for a free one, and the two
    // calls here cover both.
    const auto probe = keyboard->probeChord(*KeyChord::parse(chord));
    QVERIFY(probe);
    QVERIFY2(probe->contains(QLatin1String("Taken by another program (Other App)")), qPrintable(*probe));
    QCOMPARE(keyboard->probeChord(*KeyChord::parse(QStringLiteral("Super+C"))), std::nullopt);
    QCOMPARE(desktop_.actionNames(), QStringList());  // probing takes nothing
    const auto failure = keyboard->grabChords(defaultChords());
    QVERIFY(failure);
    QCOMPARE(failure->chordIndex, index);
    QVERIFY2(failure->reason.contains(QLatin1String("Taken by another program (Other App)")), qPrintable(failure->reason));
    // All or none: the chords before it are not left registered.
    QCOMPARE(desktop_.actionNames(), QStringList());
    QCOMPARE(desktop_.holdersOf(metaC), QStringList());
    QCOMPARE(desktop_.holdersOf(key), QStringList{"otherapp"});
}

void TestKGlobalAccelKeyboard::stageEndsWithADigit_data()
{
    QTest::addColumn<int>("digit");
    QTest::newRow("1") << 1;
    QTest::newRow("9") << 9;
}

void TestKGlobalAccelKeyboard::stageEndsWithADigit()
{
    QFETCH(int, digit);
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createKGlobalAccel(recorder.handlers(), nullptr);
    QVERIFY(!keyboard->grabChords(defaultChords()));
    // Only the chords are registered so far. The digits and Escape are taken when the paste chord
    // is pressed, so they stay free for other programs until then.
    QCOMPARE(desktop_.actionNames(), QStringList({"paste-from-slot", "save-to-slot", "toggle-panel"}));
    desktop_.press(QStringLiteral("paste-from-slot"));
    QVERIFY(recorder.waitForPresses(1));
    keyboard->unavailableReason();  // answers after the stage is registered
    // For digit 9 the action is paste-digit-9, and its keys are Qt::Key_0 + 9 = 0x39 and, with
    // Super, 0x10000039.
    const QString action = QStringLiteral("paste-digit-%1").arg(digit);
    // The digit alone, and with Super still held from the chord.
    QCOMPARE(desktop_.keysOf(action), (QList<int>{Qt::Key_0 + digit, int(Qt::META) | (Qt::Key_0 + digit)}));
    QCOMPARE(desktop_.keysOf(QStringLiteral("paste-cancel")), QList<int>{Qt::Key_Escape});
    desktop_.press(action);
    QVERIFY(recorder.waitForPresses(2));
    QCOMPARE(int(recorder.seen().at(1).kind), int(GlobalKeyPress::Kind::digit));
    QCOMPARE(recorder.seen().at(1).digit, digit);
    // The digit's press can be recorded before the stage is unregistered. This call answers after
    // that work, so the list below is the final one.
    keyboard->unavailableReason();
    QCOMPARE(desktop_.actionNames(), QStringList({"paste-from-slot", "save-to-slot", "toggle-panel"}));
    QCOMPARE(desktop_.holdersOf(Qt::Key_0 + digit), QStringList());
}

// Plasma's task manager holds Super+1..9: the stage takes the bare digit
// only, and the other program keeps its key, alone.
void TestKGlobalAccelKeyboard::stageLeavesAKeyHeldByAnotherProgram()
{
    const int metaFour = int(Qt::META) | Qt::Key_4;
    OtherProgram other(desktop_, metaFour);
    // Makes sure that Super+4 is really taken before the stage asks for it.
    QCOMPARE(other.got(), QList<int>{metaFour});
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createKGlobalAccel(recorder.handlers(), nullptr);
    QVERIFY(!keyboard->grabChords(defaultChords()));
    desktop_.press(QStringLiteral("paste-from-slot"));
    QVERIFY(recorder.waitForPresses(1));
    keyboard->unavailableReason();  // answers after the stage is registered
    QCOMPARE(desktop_.keysOf(QStringLiteral("paste-digit-4")), QList<int>{Qt::Key_4});
    QCOMPARE(desktop_.holdersOf(metaFour), QStringList{"otherapp"});
    // The other digits still come with Super too.
    QCOMPARE(desktop_.keysOf(QStringLiteral("paste-digit-5")), (QList<int>{Qt::Key_5, int(Qt::META) | Qt::Key_5}));
}

void TestKGlobalAccelKeyboard::stageEndsWithEscape()
{
    testing::HandlerRecorder recorder;
    // Shared with the keyboard, so that the test can read afterwards what was typed through it.
    auto typer = std::make_shared<testing::RecordingTyper>();
    auto keyboard = GlobalKeyboard::createKGlobalAccel(recorder.handlers(), typer);
    QVERIFY(!keyboard->grabChords(defaultChords()));
    desktop_.press(QStringLiteral("paste-from-slot"));
    QVERIFY(recorder.waitForPresses(1));
    keyboard->unavailableReason();
    desktop_.press(QStringLiteral("paste-cancel"));
    QVERIFY(recorder.waitForPresses(2));
    // Escape is reported as otherKey, not as a digit: it ends the stage without choosing a slot.
    QCOMPARE(int(recorder.seen().at(1).kind), int(GlobalKeyPress::Kind::otherKey));
    keyboard->unavailableReason();
    QCOMPARE(desktop_.actionNames(), QStringList({"paste-from-slot", "save-to-slot", "toggle-panel"}));
    QCOMPARE(desktop_.holdersOf(Qt::Key_Escape), QStringList());
    // KGlobalAccel kept the Escape; the application gets it after all.
    QCOMPARE(typer->typed(), std::vector<std::uint32_t>{0xff1b});
}

void TestKGlobalAccelKeyboard::stageEndsWhenDigitsAreNoLongerWanted()
{
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createKGlobalAccel(recorder.handlers(), nullptr);
    QVERIFY(!keyboard->grabChords(defaultChords()));
    desktop_.press(QStringLiteral("paste-from-slot"));
    QVERIFY(recorder.waitForPresses(1));
    keyboard->unavailableReason();
    // Shows that the stage was up; otherwise its absence further down would prove nothing.
    QVERIFY(desktop_.actionNames().contains(QStringLiteral("paste-digit-4")));
    recorder.wantsDigits = false;  // the caller's time limit ran out
    // The flag is changed first, so that the keyboard finds digits unwanted when it looks again
    // here. No key press is involved in ending the stage this way.
    keyboard->refreshDigitWindow();
    keyboard->unavailableReason();
    QCOMPARE(desktop_.actionNames(), QStringList({"paste-from-slot", "save-to-slot", "toggle-panel"}));
    QCOMPARE(desktop_.holdersOf(Qt::Key_4), QStringList());
}

void TestKGlobalAccelKeyboard::releasingOrDestroyingLeavesNothing_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("released") << false;
    QTest::newRow("destroyed") << true;
}

void TestKGlobalAccelKeyboard::releasingOrDestroyingLeavesNothing()
{
    QFETCH(bool, destroy);
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createKGlobalAccel(recorder.handlers(), nullptr);
    QVERIFY(!keyboard->grabChords(defaultChords()));
    desktop_.press(QStringLiteral("paste-from-slot"));  // the stage is registered too
    QVERIFY(recorder.waitForPresses(1));
    keyboard->unavailableReason();
    if (destroy) {
        // No later call can wait for a destroyed keyboard, so its destructor must have finished
        // unregistering when it returns. After releaseChords() the extra call does that waiting.
        keyboard.reset();
    } else {
        keyboard->releaseChords();
        keyboard->unavailableReason();
    }
    QCOMPARE(desktop_.actionNames(), QStringList());
    // The three chords, with one digit and Escape standing for the stage.
    for (int key : {metaC, metaV, ctrlAltS, int(Qt::Key_1), int(Qt::Key_Escape)})
        QCOMPARE(desktop_.holdersOf(key), QStringList());
}

void TestKGlobalAccelKeyboard::actionsOfAKilledRunAreRemoved()
{
    // What a run that was killed leaves: its chords and its paste stage.
    desktop_.registerAction({ours, "save-to-slot", "Corvelle", "Save to Slot"}, {int(Qt::META) | Qt::Key_B});
    desktop_.registerAction({ours, "paste-digit-2", "Corvelle", "Paste Slot 2"}, {Qt::Key_2});
    QCOMPARE(desktop_.actionNames(), QStringList({"paste-digit-2", "save-to-slot"}));
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createKGlobalAccel(recorder.handlers(), nullptr);
    // No chords are grabbed here: creating the keyboard is enough to remove what is left under our
    // component, and this call waits until that is done.
    QCOMPARE(keyboard->unavailableReason(), std::nullopt);
    QCOMPARE(desktop_.actionNames(), QStringList());
    QCOMPARE(desktop_.holdersOf(Qt::Key_2), QStringList());
}

// The last two rows are settings that no KeyChord can express, a bare F5 and no key at all. The
// change must still be reported, but without a chord.
void TestKGlobalAccelKeyboard::keysChosenInTheDesktopsSettingsAreReported_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("reported");  // empty: nothing a KeyChord names
    QTest::newRow("a letter") << QList<int>{int(Qt::META) | Qt::Key_K} << "Super+K";
    QTest::newRow("a function key") << QList<int>{int(Qt::CTRL) | int(Qt::ALT) | Qt::Key_F5} << "Ctrl+Alt+F5";
    QTest::newRow("a key without modifiers") << QList<int>{Qt::Key_F5} << "";
    QTest::newRow("no keys") << QList<int>{} << "";
}

void TestKGlobalAccelKeyboard::keysChosenInTheDesktopsSettingsAreReported()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, reported);
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createKGlobalAccel(recorder.handlers(), nullptr);
    QVERIFY(!keyboard->grabChords(defaultChords()));
    desktop_.setForUser(QStringLiteral("toggle-panel"), keys);
    // The mutex is taken anew for each look and released between them, so that the handler can add
    // its entry while the test waits.
    QVERIFY(waitFor([&] {
        std::lock_guard lock(recorder.mutex);
        return !recorder.changes.empty();
    }));
    // Declared after the keyboard, so it is released before the keyboard is destroyed, even when a
    // QCOMPARE returns early. A handler still running at that point can then get the mutex.
    std::lock_guard lock(recorder.mutex);
    QCOMPARE(recorder.changes.size(), std::size_t(1));
    // Index 2 is toggle-panel, the action whose keys were changed above.
    QCOMPARE(recorder.changes.front().first, 2);
    QCOMPARE(recorder.changes.front().second.has_value(), !reported.isEmpty());
    if (!reported.isEmpty())
        QCOMPARE(recorder.changes.front().second->toString(), reported);
}

// The two rows differ in what the bus says: in the first nobody owns the service's name, in the
// second the name is owned by a process that is suspended and cannot reply.
void TestKGlobalAccelKeyboard::serviceThatCannotServeIsReported_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << false << "not on the session bus";
    QTest::newRow("stopped") << true << "does not answer";
}

void TestKGlobalAccelKeyboard::serviceThatCannotServeIsReported()
{
    QFETCH(bool, stopped);
    QFETCH(QString, reason);
    PrivateBus bus;
    QVERIFY(bus.isUp());
    // The service has to own its name before it is suspended, and the keyboard is created only
    // afterwards, so that it meets a frozen service from its first call.
    if (stopped) {
        QVERIFY(bus.startService());
        ::kill(pid_t(bus.servicePid()), SIGSTOP);
    }
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createKGlobalAccel(recorder.handlers(), nullptr);
    const auto answer = keyboard->unavailableReason();
    QVERIFY(answer);
    QVERIFY2(answer->contains(reason), qPrintable(*answer));
    // Grabbing must fail with the same reason instead of hanging or claiming success.
    const auto failure = keyboard->grabChords(defaultChords());
    QVERIFY(failure);
    QVERIFY2(failure->reason.contains(reason), qPrintable(failure->reason));
}

void TestKGlobalAccelKeyboard::restartedServiceLosesTheChordsUntilTakenAgain()
{
    PrivateBus bus;
    QVERIFY(bus.isUp());
    QVERIFY(bus.startService());
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createKGlobalAccel(recorder.handlers(), nullptr);
    QVERIFY(!keyboard->grabChords(defaultChords()));
    bus.stopService();
    // The loss is reported through the handlers without any call to the keyboard.
    QVERIFY(waitFor([&] { return recorder.lost == 1; }));
    QVERIFY(keyboard->unavailableReason()->contains(QLatin1String("not on the session bus")));
    QVERIFY(bus.startService());
    // The same keyboard object is used again after the restart; the chords come back through this
    // call.
    const auto failure = keyboard->grabChords(defaultChords());
    QVERIFY2(!failure, failure ? qPrintable(failure->reason) : "");
    // desktop_ is connected to the session's service, which knows nothing of this bus.
    Desktop desktop(bus.connection());
    QCOMPARE(desktop.actionNames(), QStringList({"paste-from-slot", "save-to-slot", "toggle-panel"}));
    desktop.press(QStringLiteral("save-to-slot"));
    QVERIFY(recorder.waitForPresses(1));
    QCOMPARE(recorder.seen().front().chordIndex, 0);
    // Still one: neither the service's return nor the new grab may count as another loss.
    QCOMPARE(recorder.lost.load(), 1);
}

int main(int argc, char** argv)
{
    // Must exist before the test object, whose Desktop member opens a D-Bus connection as it is
    // constructed. The result of qExec() becomes the exit code, which is nonzero if a test failed.
    QCoreApplication application(argc, argv);
    TestKGlobalAccelKeyboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kglobalaccel_keyboard.moc"
