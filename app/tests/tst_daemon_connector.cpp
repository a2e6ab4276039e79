// SPDX-License-Identifier: MIT
// The connector against the real corvelle-daemon, started with a private home
// folder and port. A small in-test WebSocket server stands in for the daemon
// only where the daemon cannot misbehave on purpose (frames it never sends).

#include "services/daemon_link/daemon_connector.h"
#include "services/daemon_link/loopback_websocket.h"
#include "test_support.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <csignal>

#include <unistd.h>

using namespace corvelle;
using namespace corvelle::testing;
using State = DaemonConnector::ConnectionState;

// The daemon's end of one connection, played by the test: it sends frames
// the real daemon never would.
struct FakeDaemon {
    QWebSocketServer server{QStringLiteral("fake"), QWebSocketServer::NonSecureMode};
    QWebSocket* peer = nullptr;  // owned by the server
    std::unique_ptr<DaemonConnector> connector;

    bool connect()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            peer->setParent(&server);
        });
        connector = std::make_unique<DaemonConnector>(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
        connector->connect();
        return waitFor([this] { return peer != nullptr; });
    }
};

class TestDaemonConnector : public QObject {
    Q_OBJECT

private slots:
    void placeholdersAndNotConnectedBeforeTheFirstFrame();
    void firstStateFillsTheLists();
    void requestsAndTheirResults();
    void responsesAreMatchedById();
    void clearAllFilesStopsAtTheFirstFailure();
    void equalStateCausesNoNotification();
    void requestInFlightFailsWhenTheDaemonDies();
    void requestTimesOutWhenTheDaemonHangs();
    void reconnectsAfterTheDaemonRestarts();
    void backOffSchedule();
    void strangeFramesAreDropped();
    void undecodableFrameIsPrintedUpToAHundredCharacters();
    void portIsReadInBaseTenAndAnInvalidOneIsReported();
    void pasteResultInspection();
    void anotherUsersListenerIsNeverContacted();
    void aSocketClosesOnAnotherUsersServerBeforeTheHandshake();
    void ourOwnDualStackServerIsTrusted();
};

void TestDaemonConnector::placeholdersAndNotConnectedBeforeTheFirstFrame()
{
    DaemonConnector c(QUrl("ws://127.0.0.1:1"));
    QCOMPARE(c.connectionState(), State::disconnected);
    QCOMPARE(c.clipboardSlots().size(), 9);
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(c.clipboardSlots()[i].slotIndex, i + 1);
        QVERIFY(c.clipboardSlots()[i].content.isEmpty());
    }
    QCOMPARE(awaitError(c.sendRequest("ping")).kind(), DaemonError::Kind::notConnected);

    // A server that accepts the socket but never speaks: still not connected.
    QWebSocketServer silent("silent", QWebSocketServer::NonSecureMode);
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QList<QWebSocket*> accepted;
    QObject::connect(&silent, &QWebSocketServer::newConnection, [&] { accepted.append(silent.nextPendingConnection()); });
    DaemonConnector quiet(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(silent.serverPort())));
    quiet.connect();
    QCOMPARE(quiet.connectionState(), State::connecting);
    QVERIFY(waitFor([&] { return !accepted.isEmpty(); }));
    QTest::qWait(50);
    QCOMPARE(quiet.connectionState(), State::connecting);
    const auto error = awaitError(quiet.sendRequest("ping"));
    QCOMPARE(error.description(), QStringLiteral("Not connected to daemon"));
    qDeleteAll(accepted);
}

void TestDaemonConnector::firstStateFillsTheLists()
{
    Daemon daemon;
    daemon.start();
    DaemonConnector writer(daemon.url());
    connectAndWait(writer);
    await(writer.setSlot(2, "hello"));
    QTemporaryDir files;
    openOrStop(QFile(files.filePath("a.txt")), QIODevice::WriteOnly);
    await(writer.addFile(files.filePath("a.txt")));

    DaemonConnector reader(daemon.url());
    QSignalSpy states(&reader, &DaemonConnector::connectionStateChanged);
    QSignalSpy slotSpy(&reader, &DaemonConnector::clipboardSlotsChanged);
    connectAndWait(reader);
    QCOMPARE(states.count(), 2);  // connecting, then connected
    QCOMPARE(slotSpy.count(), 1);
    QCOMPARE(reader.clipboardSlots()[1].content, QStringLiteral("hello"));
    QCOMPARE(reader.fileReferences().size(), 1);
    QCOMPARE(reader.fileReferences()[0].fileName, QStringLiteral("a.txt"));
    QCOMPARE(reader.reconnectDelay(), 1.0);
}

void TestDaemonConnector::requestsAndTheirResults()
{
    Daemon daemon;
    daemon.start();
    DaemonConnector c(daemon.url());
    connectAndWait(c);

    QCOMPARE(awaitError(c.pasteSlot(4)).description(), QStringLiteral("Slot is empty"));
    await(c.setSlot(4, "pasted text ✓"));
    QCOMPARE(await(c.pasteSlot(4)), QStringLiteral("pasted text ✓"));
    QVERIFY(waitFor([&] { return c.clipboardSlots()[3].content == QStringLiteral("pasted text ✓"); }));
    await(c.clearSlot(4));
    QVERIFY(waitFor([&] { return c.clipboardSlots()[3].content.isEmpty(); }));

    // Error responses count as success for the operations that do not inspect them.
    QVERIFY(!failureOf(c.setSlot(12, "x")));
    QVERIFY(!failureOf(c.addFile("/no/such/file")));
    const ProtocolMessage unknown = await(c.sendRequest("no.such.method"));
    QCOMPARE(unknown.error->code, QStringLiteral("UNKNOWN_METHOD"));

    QTemporaryDir dir;
    for (const char* name : {"a", "b", "c"}) {
        openOrStop(QFile(dir.filePath(name)), QIODevice::WriteOnly);
        await(c.addFile(dir.filePath(name)));
    }
    QVERIFY(waitFor([&] { return c.fileReferences().size() == 3; }));
    QCOMPARE(c.fileReferences()[0].fileName, QStringLiteral("c"));
    await(c.reorderFile(0, 2));
    QVERIFY(waitFor([&] { return c.fileReferences()[2].fileName == QStringLiteral("c"); }));
    await(c.clearAllFiles());
    QVERIFY(waitFor([&] { return c.fileReferences().isEmpty(); }));
}

void TestDaemonConnector::responsesAreMatchedById()
{
    Daemon daemon;
    daemon.start();
    DaemonConnector c(daemon.url());
    connectAndWait(c);
    QList<QFuture<ProtocolMessage>> pings, syncs;
    for (int i = 0; i < 20; ++i) {
        pings.append(c.sendRequest("ping"));
        syncs.append(c.sendRequest("state.sync"));
    }
    for (auto& f : pings)
        QCOMPARE(await(f).payload->map()->value("status").toString(), QStringLiteral("pong"));
    for (auto& f : syncs)
        QVERIFY(await(f).payload->map()->contains("clipboard_slots"));
}

void TestDaemonConnector::clearAllFilesStopsAtTheFirstFailure()
{
    // The daemon answers every removal, so a stand-in answers only the first.
    QWebSocketServer server("fake", QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QWebSocket* peer = nullptr;
    QStringList removed;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        peer->setParent(&server);
        QObject::connect(peer, &QWebSocket::textMessageReceived, [&](const QString& text) {
            const auto request = ProtocolMessage::decode(text.toUtf8());
            removed.append(request->payload->map()->value("id").toString());
            if (removed.size() == 1)
                peer->sendTextMessage(QStringLiteral(R"({"id":"%1","type":"response","payload":{"status":"ok"}})").arg(request->id));
        });
        QString files;
        for (const char* id : {"f1", "f2", "f3"})
            files += QStringLiteral(R"({"id":"%1","file_path":"/tmp/%1","file_name":"%1","is_image":false,)"
                                    R"("sort_order":1,"added_at":"2024-05-01T10:20:30.123Z"},)").arg(id);
        files.chop(1);
        peer->sendTextMessage(QStringLiteral(R"({"id":"s","type":"event","method":"state.updated","payload":)"
                                             R"({"clipboard_slots":[],"file_references":[%1]}})").arg(files));
    });
    DaemonConnector c(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    c.setRequestTimeout(std::chrono::milliseconds(300));
    connectAndWait(c);
    QVERIFY(waitFor([&] { return c.fileReferences().size() == 3; }));

    const auto error = awaitError(c.clearAllFiles());
    QCOMPARE(error.kind(), DaemonError::Kind::timeout);
    QTest::qWait(100);
    QCOMPARE(removed, (QStringList{"f1", "f2"}));
    c.disconnect();
}

void TestDaemonConnector::equalStateCausesNoNotification()
{
    Daemon daemon;
    daemon.start();
    DaemonConnector c(daemon.url());
    connectAndWait(c);
    QSignalSpy slotSpy(&c, &DaemonConnector::clipboardSlotsChanged);
    QSignalSpy files(&c, &DaemonConnector::fileReferencesChanged);
    QSignalSpy applied(&c, &DaemonConnector::stateApplied);
    await(c.setSlot(1, "same"));
    await(c.sendRequest("ping"));  // answered after the change's event: that event is handled
    QCOMPARE(slotSpy.count(), 1);
    await(c.setSlot(1, "same"));  // only updated_at changes
    await(c.sendRequest("ping"));
    QCOMPARE(slotSpy.count(), 1);
    QCOMPARE(files.count(), 0);
    // Every state is reported as applied, changed or not.
    QCOMPARE(applied.count(), 2);
}

void TestDaemonConnector::requestInFlightFailsWhenTheDaemonDies()
{
    Daemon daemon;
    daemon.start();
    DaemonConnector c(daemon.url());
    c.setDelaySource([](std::chrono::milliseconds, std::function<void()>) {});  // no reconnect here
    connectAndWait(c);
    daemon.pause();
    auto inFlight = c.sendRequest("state.sync");
    QTest::qWait(100);
    daemon.kill();
    const auto error = awaitError(inFlight);
    QCOMPARE(error.kind(), DaemonError::Kind::disconnected);
    QCOMPARE(error.description(), QStringLiteral("Disconnected from daemon"));
    QCOMPARE(c.connectionState(), State::disconnected);
}

void TestDaemonConnector::requestTimesOutWhenTheDaemonHangs()
{
    Daemon daemon;
    daemon.start();
    DaemonConnector c(daemon.url());
    connectAndWait(c);
    c.setRequestTimeout(std::chrono::milliseconds(300));
    daemon.pause();
    const auto error = awaitError(c.sendRequest("ping"));
    daemon.resume();
    QCOMPARE(error.description(), QStringLiteral("Request timed out"));
    // The late answer is dropped; the connection itself is fine.
    QCOMPARE(await(c.sendRequest("ping")).payload->map()->value("status").toString(), QStringLiteral("pong"));
    QCOMPARE(c.connectionState(), State::connected);
}

void TestDaemonConnector::reconnectsAfterTheDaemonRestarts()
{
    auto daemon = std::make_unique<Daemon>();
    const quint16 port = daemon->port();
    daemon->start();
    DaemonConnector c(daemon->url());
    QList<qint64> asked;
    c.setDelaySource([&](std::chrono::milliseconds delay, std::function<void()> fire) {
        asked.append(delay.count());
        QTimer::singleShot(20, &c, fire);  // the schedule is checked below; do not wait it out
    });
    connectAndWait(c);
    await(c.setSlot(1, "kept"));
    daemon.reset();  // killed
    QVERIFY(waitFor([&] { return asked.size() >= 3; }));
    QVERIFY(c.reconnectDelay() > 1.0);

    Daemon again(port);
    // The same home folder is not needed: the new daemon's first state replaces the lists.
    again.start();
    QVERIFY(waitFor([&] { return c.connectionState() == State::connected; }));
    QCOMPARE(c.reconnectDelay(), 1.0);
    QVERIFY(waitFor([&] { return c.clipboardSlots()[0].content.isEmpty(); }));
    QCOMPARE(asked.first(), 1000);
}

void TestDaemonConnector::backOffSchedule()
{
    DaemonConnector c(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(freePort())));  // nobody listens
    QList<qint64> asked;
    c.setDelaySource([&](std::chrono::milliseconds delay, std::function<void()> fire) {
        asked.append(delay.count());
        QTimer::singleShot(0, &c, fire);
    });
    c.connect();
    QVERIFY(waitFor([&] { return asked.size() >= 8; }));
    c.disconnect();
    QCOMPARE(asked.mid(0, 8), (QList<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    const qsizetype count = asked.size();
    QTest::qWait(100);
    QCOMPARE(asked.size(), count);  // an explicit disconnect schedules nothing more
}

void TestDaemonConnector::strangeFramesAreDropped()
{
    FakeDaemon fake;
    QVERIFY(fake.connect());
    QWebSocket* peer = fake.peer;
    DaemonConnector& c = *fake.connector;

    const QString state = R"({"id":"e","type":"event","method":"state.updated","payload":{"clipboard_slots":[)"
                          R"({"slot_index":1,"content":"from binary","updated_at":"2024-05-01T10:20:30.123Z"}],)"
                          R"("file_references":[]}})";
    peer->sendBinaryMessage(state.toUtf8());
    QVERIFY(waitFor([&] { return c.clipboardSlots().size() == 1; }));
    QCOMPARE(c.connectionState(), State::connected);

    QSignalSpy slotSpy(&c, &DaemonConnector::clipboardSlotsChanged);
    QSignalSpy applied(&c, &DaemonConnector::stateApplied);
    auto waiting = c.sendRequest("ping");
    for (const QString& frame : {
             QStringLiteral("this is not JSON"),
             QStringLiteral(R"({"id":"x","type":"response","payload":{}})"),  // nobody waits for x
             QStringLiteral(R"({"id":"e","type":"event","method":"other.event","payload":{}})"),
             QStringLiteral(R"({"id":"e","type":"event","method":"state.updated"})"),
             QStringLiteral(R"({"id":"e","type":"event","method":"state.updated","payload":[1]})"),
             QStringLiteral(R"({"id":"e","type":"event","method":"state.updated","payload":{"clipboard_slots":[]}})"),
             QStringLiteral(R"({"id":"r","type":"request","method":"ping"})")})
        peer->sendTextMessage(frame);
    peer->sendBinaryMessage(QByteArray("\xff\xfe not utf-8"));
    QTest::qWait(200);
    QCOMPARE(slotSpy.count(), 0);
    QCOMPARE(applied.count(), 0);  // no state that failed to decode counts
    QCOMPARE(c.clipboardSlots()[0].content, QStringLiteral("from binary"));
    QCOMPARE(c.connectionState(), State::connected);
    QVERIFY(!waiting.isFinished());
    c.disconnect();
    QCOMPARE(awaitError(waiting).kind(), DaemonError::Kind::disconnected);
}

void TestDaemonConnector::undecodableFrameIsPrintedUpToAHundredCharacters()
{
    FakeDaemon fake;
    QVERIFY(fake.connect());
    QWebSocket* peer = fake.peer;
    DaemonConnector& c = *fake.connector;

    const QString face = QStringLiteral("\U0001F600");  // two UTF-16 units
    const struct {
        QString frame;
        QString printed;
    } cases[] = {
        {QString(99, 'x') + face + "and more", QString(99, 'x') + face},
        {face.repeated(150), face.repeated(100)},
        {QString(120, QChar(0xE9)), QString(100, QChar(0xE9))},
        {"not json " + face, "not json " + face},
    };
    for (const auto& k : cases) {
        CapturedStdout out;
        peer->sendTextMessage(k.frame);
        QVERIFY(waitFor([&] { return out.text().endsWith('\n'); }));
        QCOMPARE(out.text(), "Failed to decode message: " + k.printed + "\n");
    }
    c.disconnect();
}

void TestDaemonConnector::portIsReadInBaseTenAndAnInvalidOneIsReported()
{
    const QByteArray saved = qgetenv("CORVELLE_PORT");
    const bool wasSet = qEnvironmentVariableIsSet("CORVELLE_PORT");
    const struct {
        const char* value;
        int port;
        bool reported;
    } cases[] = {
        {"8080", 8080, false}, {"010", 10, false}, {"65535", 65535, false}, {"", 9847, false},
        {"0x1F90", 9847, true}, {"65536", 9847, true}, {"0", 9847, true}, {"-80", 9847, true},
        {"80 ", 9847, true},   {"port", 9847, true},
    };
    for (const auto& k : cases) {
        qputenv("CORVELLE_PORT", k.value);
        CapturedStdout out;
        QCOMPARE(DaemonConnector::defaultServerUrl().port(), k.port);
        QCOMPARE(DaemonConnector::defaultServerUrl().port(), k.port);  // asked again: no second line
        const QString line = QStringLiteral("Invalid CORVELLE_PORT: %1 (using 9847)\n").arg(k.value);
        QCOMPARE(out.text(), k.reported ? line : QString());
    }
    if (wasSet)
        qputenv("CORVELLE_PORT", saved);
    else
        qunsetenv("CORVELLE_PORT");
}

void TestDaemonConnector::pasteResultInspection()
{
    ProtocolMessage ok;
    ok.type = MessageType::response;
    ok.payload = AnyCodable(QVariantMap{{"content", "text"}, {"status", "ok"}});
    QCOMPARE(DaemonConnector::pasteResult(ok), QStringLiteral("text"));

    ProtocolMessage error = ok;
    error.payload.reset();
    error.error = ErrorPayload{"PASTE_ERROR", "Slot is empty"};
    try {
        DaemonConnector::pasteResult(error);
        QFAIL("an error response must throw");
    } catch (const DaemonError& e) {
        QCOMPARE(e.kind(), DaemonError::Kind::serverError);
        QCOMPARE(e.description(), QStringLiteral("Slot is empty"));
    }
    for (const AnyCodable& payload : {AnyCodable(QVariantMap{{"content", qint64(3)}}), AnyCodable(QVariantList{}),
                                      AnyCodable(QVariantMap{{"status", "ok"}})}) {
        ProtocolMessage odd = ok;
        odd.payload = payload;
        try {
            DaemonConnector::pasteResult(odd);
            QFAIL("a response without text must throw");
        } catch (const DaemonError& e) {
            QCOMPARE(e.description(), QStringLiteral("Invalid response from daemon"));
        }
    }
}


namespace {

QString heldBy(quint16 port)
{
    return QStringLiteral("Port %1 is held by another user's program (uid %2): not connecting")
        .arg(port)
        .arg(ForeignListener::owner);
}

// Retries come at once instead of after seconds.
void retryQuickly(DaemonConnector& c)
{
    c.setDelaySource([&c](std::chrono::milliseconds, std::function<void()> fire) {
        QTimer::singleShot(20, &c, std::move(fire));
    });
}

}  // namespace

void TestDaemonConnector::anotherUsersListenerIsNeverContacted()
{
    if (geteuid() != 0)
        QSKIP("playing another user needs root");
    const quint16 port = freePort();
    ForeignListener listener(port, {"--websocket"});
    QVERIFY(listener.says("listening"));

    CapturedStdout out;
    DaemonConnector c(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    retryQuickly(c);
    QSignalSpy reasons(&c, &DaemonConnector::untrustedServerChanged);
    c.connect();
    QCOMPARE(c.untrustedServer(), heldBy(port));
    QCOMPARE(c.connectionState(), State::disconnected);
    QTest::qWait(300);  // a dozen retries
    QCOMPARE(awaitError(c.setSlot(1, "secret")).kind(), DaemonError::Kind::notConnected);
    QVERIFY2(!listener.heard().contains("accepted"), qPrintable(listener.heard().join(", ")));
    QCOMPARE(out.text(), heldBy(port) + "\n");  // once, not once per retry
    QCOMPARE(reasons.size(), 1);
}

// The port may change hands between the connector's check of the listeners
// and the connection itself: the socket checks the far end of its own
// connection, so even a listener the first check missed learns nothing.
void TestDaemonConnector::aSocketClosesOnAnotherUsersServerBeforeTheHandshake()
{
    if (geteuid() != 0)
        QSKIP("playing another user needs root");
    const quint16 port = freePort();
    ForeignListener listener(port, {"--websocket"});
    QVERIFY(listener.says("listening"));

    LoopbackWebSocket socket;
    QSignalSpy connected(&socket, &LoopbackWebSocket::connected);
    QSignalSpy refused(&socket, &LoopbackWebSocket::refused);
    socket.open(port, QStringLiteral("corvelle.compact"));
    QVERIFY(refused.wait(5000));
    QCOMPARE(refused.first().first().toString(), heldBy(port));
    QVERIFY(!socket.send("{\"secret\":1}"));
    QVERIFY(listener.says("received 0"));
    QCOMPARE(connected.size(), 0);
    QVERIFY2(!listener.heard().contains("handshake"), qPrintable(listener.heard().join(", ")));
}

// A server of our own user on a dual-stack socket sees us at ::ffff:127.0.0.1.
void TestDaemonConnector::ourOwnDualStackServerIsTrusted()
{
    QWebSocketServer server(QStringLiteral("ours"), QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen(QHostAddress::Any, 0));
    QWebSocket* peer = nullptr;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        peer->setParent(&server);
        peer->sendTextMessage(R"({"id":"e","type":"event","method":"state.updated","payload":)"
                              R"({"clipboard_slots":[],"file_references":[]}})");
    });
    DaemonConnector c(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    connectAndWait(c);
    QCOMPARE(peer->peerAddress().protocol(), QAbstractSocket::IPv6Protocol);
    QVERIFY(c.untrustedServer().isEmpty());
}

QTEST_GUILESS_MAIN(TestDaemonConnector)
#include "tst_daemon_connector.moc"
