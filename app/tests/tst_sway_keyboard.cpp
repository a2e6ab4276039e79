// SPDX-License-Identifier: MIT
// The sway back-ends against a real headless sway (run inside one by
// app/tests/wayland/sway_session.py); keys are typed with wtype, which sway
// takes as the user typing.

#include "services/keys/key_chord.h"
#include "services/platform/global_keyboard.h"
#include "chord_backend_doubles.h"
#include "test_support.h"
#include "services/platform/panel_placement.h"
#include "services/platform/sway/sway_binding_record.h"
#include "services/platform/sway/sway_ipc.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

using namespace corvelle;
using corvelle::testing::waitFor;

namespace {

constexpr int pasteIndex = 1;
const char* const holdChordVariable = "CORVELLE_TEST_HOLD_CHORD";

QString swaySocket()
{
    return qEnvironmentVariable("SWAYSOCK");
}

// Plays keys as the user types them.
void type(const QStringList& wtypeArguments)
{
    QProcess wtype;
    wtype.start(QStringLiteral("wtype"), wtypeArguments);
    QVERIFY2(wtype.waitForFinished(10000), "wtype did not finish");
    QCOMPARE(wtype.exitCode(), 0);
}

// Runs sway commands; all must succeed.
void swayCommand(const QString& commands)
{
    SwayIpc ipc;
    QVERIFY2(!ipc.open(swaySocket()), qPrintable(ipc.error()));
    const auto answer = ipc.request(SwayIpc::runCommand, commands.toUtf8());
    QVERIFY2(answer, qPrintable(ipc.error()));
    for (const QJsonValue& result : QJsonDocument::fromJson(*answer).array())
        QVERIFY2(result.toObject().value(QStringLiteral("success")).toBool(), answer->constData());
}

QJsonObject swayTree()
{
    SwayIpc ipc;
    if (ipc.open(swaySocket()))
        return {};
    return QJsonDocument::fromJson(ipc.request(SwayIpc::getTree, QByteArray()).value_or(QByteArray())).object();
}

QJsonObject findNode(const QJsonObject& node, const QString& title)
{
    if (node.value(QStringLiteral("name")).toString() == title && node.contains(QStringLiteral("app_id")))
        return node;
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray()) {
            const QJsonObject found = findNode(child.toObject(), title);
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

QJsonObject windowNode(const QString& title)
{
    return findNode(swayTree(), title);
}

// Every binding command sway runs, as a subscriber of our own sees them:
// what a binding left behind would run shows here.
class BindingWatcher {
public:
    BindingWatcher()
    {
        QVERIFY2(!ipc_.open(swaySocket()), qPrintable(ipc_.error()));
        const auto answer = ipc_.request(SwayIpc::subscribe, R"(["binding"])");
        QVERIFY2(answer && answer->contains("true"), qPrintable(ipc_.error()));
    }

    // The commands run up to the marker binding, which the watcher binds,
    // types and unbinds: sway sends events in order, so whatever our keys
    // ran came before it.
    QStringList commandsUntilMarker()
    {
        swayCommand(QStringLiteral("bindsym Mod4+F12 nop test marker"));
        type({"-M", "logo", "-k", "F12", "-m", "logo"});
        swayCommand(QStringLiteral("unbindsym Mod4+F12"));
        QStringList commands;
        while (auto message = ipc_.readMessage(std::chrono::seconds(5))) {
            const QString command = QJsonDocument::fromJson(message->payload)
                                        .object()
                                        .value(QStringLiteral("binding"))
                                        .toObject()
                                        .value(QStringLiteral("command"))
                                        .toString();
            if (command == QLatin1String("nop test marker"))
                return commands;
            commands.append(command);
        }
        commands.append(QStringLiteral("(no marker: ") + ipc_.error() + QLatin1Char(')'));
        return commands;
    }

private:
    SwayIpc ipc_;
};

// Which keys a binding handed on; typing them is the typer's own job.

// A focused window of ours that records the keys the application gets.
class KeyTarget final : public QRasterWindow {
public:
    QStringList keys;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
    void keyPressEvent(QKeyEvent* event) override
    {
        keys.append(event->key() == Qt::Key_Escape ? QStringLiteral("Escape") : event->text());
    }
};

std::vector<KeyChord> defaultChords()
{
    return {*KeyChord::parse(QStringLiteral("Super+C")), *KeyChord::parse(QStringLiteral("Super+V")),
            *KeyChord::parse(QStringLiteral("Ctrl+Alt+S"))};
}

const QStringList superV = {"-M", "logo", "-k", "v", "-m", "logo"};

// The wtype arguments that press the physical key of `digit` on the 1-9
// row. wtype gives each key it names the next key code of a keymap of its
// own, from 9 up: the keys let go of first (never pressed, so nothing
// sees them) bring the digit to code 9 + digit, where a keyboard's row is.
QStringList physicalDigit(int digit)
{
    QStringList arguments;
    for (int i = 0; i < digit; ++i)
        arguments << QStringLiteral("-p") << QStringLiteral("F%1").arg(13 + i);
    return arguments << QStringLiteral("-k") << QString::number(digit);
}

// A stand-in for sway on a socket of ours that greets every connection
// with the same bytes, or says nothing at all.
class FakeSway {
public:
    FakeSway(const QString& path, QByteArray answer) : answer_(std::move(answer))
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toLocal8Bit();
        std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        thread_ = std::thread([this] {
            int peer;
            while ((peer = ::accept(listener_, nullptr, nullptr)) >= 0) {
                peers_.push_back(peer);
                if (!answer_.isEmpty())
                    ::send(peer, answer_.constData(), std::size_t(answer_.size()), MSG_NOSIGNAL);
            }
        });
    }

    ~FakeSway()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        for (int peer : peers_)
            ::close(peer);
    }

private:
    QByteArray answer_;
    int listener_ = -1;
    std::vector<int> peers_;  // the thread's until it ends
    std::thread thread_;
};

QByteArray frame(const char* magic, std::uint32_t length, std::uint32_t type)
{
    QByteArray bytes(magic, 6);
    bytes.append(reinterpret_cast<const char*>(&length), 4);
    bytes.append(reinterpret_cast<const char*>(&type), 4);
    return bytes;
}

}  // namespace

class TestSwayKeyboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void chordsAreDeliveredWhenTyped_data();
    void chordsAreDeliveredWhenTyped();
    void chordsOfSwaysConfigAreTaken_data();
    void chordsOfSwaysConfigAreTaken();
    void digitEndsTheStage_data();
    void digitEndsTheStage();
    void escapeEndsTheStageAndReachesTheApplication();
    void refreshWithoutDigitsWantedEndsTheStage();
    void destroyingLeavesNoBinding();
    void bindingsOfAKilledRunAreRemovedAtTheNextStart();
    void recordRunsNothingButUnbinds();
    void socketsThatAreNotSwaysAreRefused_data();
    void socketsThatAreNotSwaysAreRefused();
    void panelFloatsOnEveryWorkspaceWithoutTakingTheFocus();

private:
    KeyTarget target_;
};

void TestSwayKeyboard::initTestCase()
{
    QVERIFY2(!swaySocket().isEmpty(), "run inside sway_session.py");
    target_.setTitle(QStringLiteral("Key target"));
    target_.resize(300, 200);
    target_.show();
    QVERIFY(waitFor([&] { return windowNode(QStringLiteral("Key target")).value(QStringLiteral("focused")).toBool(); }));
}

void TestSwayKeyboard::chordsAreDeliveredWhenTyped_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("chordIndex");
    QTest::newRow("Super+C") << QStringList{"-M", "logo", "-k", "c", "-m", "logo"} << 0;
    QTest::newRow("Super+V") << superV << 1;
    QTest::newRow("Ctrl+Alt+S") << QStringList{"-M", "ctrl", "-M", "alt", "-k", "s", "-m", "alt", "-m", "ctrl"} << 2;
}

void TestSwayKeyboard::chordsAreDeliveredWhenTyped()
{
    QFETCH(QStringList, keys);
    QFETCH(int, chordIndex);
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createSway(recorder.handlers(), swaySocket(), nullptr);
    QCOMPARE(keyboard->unavailableReason(), std::nullopt);
    const auto failure = keyboard->grabChords(defaultChords());
    QVERIFY2(!failure, failure ? qPrintable(failure->reason) : "");
    type(keys);
    QVERIFY(recorder.waitForPresses(1));
    QCOMPARE(int(recorder.seen().front().kind), int(GlobalKeyPress::Kind::chord));
    QCOMPARE(recorder.seen().front().chordIndex, chordIndex);
    QVERIFY2(target_.keys.isEmpty(), "the chord reached the application");
}

void TestSwayKeyboard::chordsOfSwaysConfigAreTaken_data()
{
    // The session's configuration (see the CTest entry) binds $mod+t with
    // `set $mod Mod4`, Ctrl+Mod1+k, and Mod4+y only in a mode.
    QTest::addColumn<QString>("chord");
    QTest::addColumn<bool>("taken");
    QTest::newRow("through a variable") << "Super+T" << true;
    QTest::newRow("other spelling and order") << "Ctrl+Alt+K" << true;
    QTest::newRow("only in a mode") << "Super+Y" << false;
    QTest::newRow("unbound") << "Super+J" << false;
}

void TestSwayKeyboard::chordsOfSwaysConfigAreTaken()
{
    QFETCH(QString, chord);
    QFETCH(bool, taken);
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createSway(recorder.handlers(), swaySocket(), nullptr);
    const KeyChord parsed = *KeyChord::parse(chord);
    const auto probe = keyboard->probeChord(parsed);
    QCOMPARE(probe.has_value(), taken);
    const auto failure = keyboard->grabChords({*KeyChord::parse(QStringLiteral("Super+C")), parsed});
    QCOMPARE(failure.has_value(), taken);
    if (taken) {
        QVERIFY2(probe->contains(QLatin1String("Taken by another program")), qPrintable(*probe));
        QCOMPARE(failure->chordIndex, 1);
        // All or none: the chord before the taken one is not left bound.
        BindingWatcher watcher;
        type({"-M", "logo", "-k", "c", "-m", "logo"});
        QCOMPARE(watcher.commandsUntilMarker(), QStringList());
    }
}

void TestSwayKeyboard::digitEndsTheStage_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("digit");
    QTest::newRow("digit alone") << physicalDigit(3) << 3;
    // The user still holds Super from the chord; typed by one wtype, so the
    // modifier stays down, with time for the stage to be bound between.
    QTest::newRow("with the chord's modifier held")
        << QStringList{"-M", "logo", "-s", "1500"} + physicalDigit(7) + QStringList{"-m", "logo"} << 7;
}

void TestSwayKeyboard::digitEndsTheStage()
{
    QFETCH(QStringList, keys);
    QFETCH(int, digit);
    target_.keys.clear();
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createSway(recorder.handlers(), swaySocket(), nullptr);
    QVERIFY(!keyboard->grabChords(defaultChords()));
    type(superV);
    QVERIFY(recorder.waitForPresses(1));
    keyboard->unavailableReason();  // answers after the stage is bound
    type(keys);
    QVERIFY(recorder.waitForPresses(2));
    QCOMPARE(int(recorder.seen().at(1).kind), int(GlobalKeyPress::Kind::digit));
    QCOMPARE(recorder.seen().at(1).digit, digit);
    // The stage is over: the next digit is the application's.
    keyboard->unavailableReason();
    type(physicalDigit(5));
    QVERIFY(waitFor([&] { return target_.keys.contains(QStringLiteral("5")); }));
    QCOMPARE(recorder.seen().size(), std::size_t(2));
}

void TestSwayKeyboard::escapeEndsTheStageAndReachesTheApplication()
{
    target_.keys.clear();
    testing::HandlerRecorder recorder;
    auto typer = std::make_shared<testing::RecordingTyper>();
    auto keyboard = GlobalKeyboard::createSway(recorder.handlers(), swaySocket(), typer);
    QVERIFY(!keyboard->grabChords(defaultChords()));
    type(superV);
    QVERIFY(recorder.waitForPresses(1));
    keyboard->unavailableReason();
    type({"-k", "Escape"});
    QVERIFY(recorder.waitForPresses(2));
    QCOMPARE(int(recorder.seen().at(1).kind), int(GlobalKeyPress::Kind::otherKey));
    QVERIFY(waitFor([&] { return !typer->typed().empty(); }));
    QCOMPARE(typer->typed(), std::vector<std::uint32_t>{0xff1b});
    // Handed on, it reaches the application: nothing of ours takes it now.
    keyboard->unavailableReason();
    type({"-k", "Escape"});
    QVERIFY(waitFor([&] { return target_.keys.contains(QStringLiteral("Escape")); }));
}

void TestSwayKeyboard::refreshWithoutDigitsWantedEndsTheStage()
{
    target_.keys.clear();
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createSway(recorder.handlers(), swaySocket(), nullptr);
    QVERIFY(!keyboard->grabChords(defaultChords()));
    type(superV);
    QVERIFY(recorder.waitForPresses(1));
    recorder.wantsDigits = false;  // the caller's time limit ran out
    keyboard->refreshDigitWindow();
    keyboard->unavailableReason();  // answers after the refresh
    type(physicalDigit(4));
    QVERIFY(waitFor([&] { return target_.keys.contains(QStringLiteral("4")); }));
    QCOMPARE(recorder.seen().size(), std::size_t(1));
}

void TestSwayKeyboard::destroyingLeavesNoBinding()
{
    {
        testing::HandlerRecorder recorder;
        auto keyboard = GlobalKeyboard::createSway(recorder.handlers(), swaySocket(), nullptr);
        QVERIFY(!keyboard->grabChords(defaultChords()));
        type(superV);  // the stage is bound too when the keyboard goes
        QVERIFY(recorder.waitForPresses(1));
        keyboard->unavailableReason();
    }
    BindingWatcher watcher;
    type({"-M", "logo", "-k", "c", "-m", "logo"});
    type(superV);
    type(physicalDigit(1));
    type({"-k", "Escape"});
    QCOMPARE(watcher.commandsUntilMarker(), QStringList());
}

void TestSwayKeyboard::bindingsOfAKilledRunAreRemovedAtTheNextStart()
{
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(holdChordVariable), QStringLiteral("Super+B"));
    holder.setProcessEnvironment(environment);
    holder.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("bound"));
    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    {
        // What the killed run left still acts.
        BindingWatcher watcher;
        type({"-M", "logo", "-k", "b", "-m", "logo"});
        QCOMPARE(watcher.commandsUntilMarker(), QStringList{"nop corvelle chord 0"});
    }
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createSway(recorder.handlers(), swaySocket(), nullptr);
    QCOMPARE(keyboard->unavailableReason(), std::nullopt);
    BindingWatcher watcher;
    type({"-M", "logo", "-k", "b", "-m", "logo"});
    QCOMPARE(watcher.commandsUntilMarker(), QStringList());
}

void TestSwayKeyboard::recordRunsNothingButUnbinds()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("record"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("unbindsym Mod4+c\n"
               "unbindsym Mod4+c; exec touch /tmp/x\n"
               "exec rm -rf ~\n"
               "unbindcode Mod4+10\n"
               "unbindsym [app_id=x] kill\n");
    file.close();
    QCOMPARE(SwayBindingRecord(path).load(), (QStringList{"unbindsym Mod4+c", "unbindcode Mod4+10"}));
}

void TestSwayKeyboard::socketsThatAreNotSwaysAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no SWAYSOCK") << "empty" << "SWAYSOCK is not set";
    QTest::newRow("missing") << "missing" << "does not exist";
    QTest::newRow("a plain file") << "file" << "is not a socket";
    QTest::newRow("never answers") << "silent" << "did not answer in time";
    QTest::newRow("not sway's protocol") << "wrong magic" << "not its IPC";
    QTest::newRow("an answer too long") << "huge" << "too long";
}

void TestSwayKeyboard::socketsThatAreNotSwaysAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("s"));
    std::optional<FakeSway> fake;
    if (kind == QLatin1String("empty")) {
        path.clear();
    } else if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("silent")) {
        fake.emplace(path, QByteArray());
    } else if (kind == QLatin1String("wrong magic")) {
        fake.emplace(path, frame("i3-xyz", 2, 2) + "{}");
    } else if (kind == QLatin1String("huge")) {
        fake.emplace(path, frame("i3-ipc", 0xffffffffu, 2));
    }
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createSway(recorder.handlers(), path, nullptr);
    // The silent socket holds the keyboard's thread for its time limit,
    // longer than a caller waits: ask again once it has given up.
    std::optional<QString> answer = keyboard->unavailableReason();
    if (kind == QLatin1String("silent"))
        QVERIFY(waitFor([&] { return (answer = keyboard->unavailableReason()) && answer->contains(reason); }));
    QVERIFY(answer);
    QVERIFY2(answer->contains(reason), qPrintable(*answer));
    const auto failure = keyboard->grabChords(defaultChords());
    QVERIFY(failure);
}

void TestSwayKeyboard::panelFloatsOnEveryWorkspaceWithoutTakingTheFocus()
{
    // As at the application's start: the rules are given long before the
    // user first opens the panel.
    auto placement = PanelPlacement::createSway(swaySocket(), QStringLiteral("Corvelle"), false);
    QVERIFY(windowNode(QStringLiteral("Key target")).value(QStringLiteral("focused")).toBool());
    KeyTarget panel;
    panel.setTitle(QStringLiteral("Corvelle"));
    panel.resize(200, 150);
    QTest::qWait(500);  // the placement's thread gives the rules meanwhile
    placement->applyBeforeShow(panel);
    panel.show();
    // Placed, and drawn there: sway 1.10 and later find what a click hits
    // in what they have drawn, and draw a new window once its client has
    // answered the configure. Until then its title bar is empty in the
    // tree and a click goes to the window below, as a person's would.
    QJsonObject node;
    QVERIFY(waitFor([&] {
        node = windowNode(QStringLiteral("Corvelle"));
        return node.value(QStringLiteral("type")).toString() == QLatin1String("floating_con")
            && node.value(QStringLiteral("sticky")).toBool()
            && node.value(QStringLiteral("deco_rect")).toObject().value(QStringLiteral("height")).toInt() > 0;
    }));
    QVERIFY(!node.value(QStringLiteral("focused")).toBool());
    QVERIFY(windowNode(QStringLiteral("Key target")).value(QStringLiteral("focused")).toBool());
    // A click focuses it, so its text fields can be typed into.
    const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
    const int x = rect.value(QStringLiteral("x")).toInt() + rect.value(QStringLiteral("width")).toInt() / 2;
    const int y = rect.value(QStringLiteral("y")).toInt() + rect.value(QStringLiteral("height")).toInt() / 2;
    swayCommand(QStringLiteral("seat seat0 cursor set %1 %2; seat seat0 cursor press button1; "
                               "seat seat0 cursor release button1").arg(x).arg(y));
    QVERIFY(waitFor([&] { return windowNode(QStringLiteral("Corvelle")).value(QStringLiteral("focused")).toBool(); }));
    type({"-k", "q"});
    QVERIFY(waitFor([&] { return panel.keys.contains(QStringLiteral("q")); }));
}

// The process the stale-binding test kills: it binds one chord, says so,
// and waits.
int holdChord(const QString& chord)
{
    testing::HandlerRecorder recorder;
    auto keyboard = GlobalKeyboard::createSway(recorder.handlers(), swaySocket(), nullptr);
    if (keyboard->grabChords({*KeyChord::parse(chord)}))
        return 1;
    std::printf("bound\n");
    std::fflush(stdout);
    ::pause();
    return 0;
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(holdChordVariable)) {
        QCoreApplication application(argc, argv);
        return holdChord(qEnvironmentVariable(holdChordVariable));
    }
    QGuiApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("corvelle"));
    TestSwayKeyboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sway_keyboard.moc"
