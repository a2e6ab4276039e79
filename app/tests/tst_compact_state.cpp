// SPDX-License-Identifier: MIT
// The connector's compact state form: thumbnails fetched by revision from the
// real daemon, and, against a small in-test server, the races a real daemon
// cannot be made to hit on cue (a revision that changes, or an entry that
// goes, while its fetch is under way) and the order of frames decoded on a
// worker.

#include "services/daemon_link/daemon_connector.h"
#include "services/daemon_link/thumbnail_cache.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace corvelle;
using namespace corvelle::testing;

namespace {

const FileReference* fileNamed(const DaemonConnector& c, const QString& name)
{
    for (const FileReference& file : c.fileReferences())
        if (file.fileName == name)
            return &file;
    return nullptr;
}

bool hasThumbnail(const DaemonConnector& c, const QString& name)
{
    const FileReference* file = fileNamed(c, name);
    return file && file->thumbnailData;
}

// A stand-in daemon that sends what the test says and records requests.
class ScriptedDaemon : public QObject {
public:
    ScriptedDaemon()
    {
        server_.setSupportedSubprotocols({QStringLiteral("corvelle.compact")});
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QWebSocketServer::newConnection, this, [this] {
            peer_ = server_.nextPendingConnection();
            peer_->setParent(this);  // the server hands it over; it goes with the stand-in
            QObject::connect(peer_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
                requests << QJsonDocument::fromJson(text.toUtf8()).object();
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort())); }
    bool connected() const { return peer_ != nullptr; }
    QString offeredSubprotocol() const { return peer_ ? peer_->subprotocol() : QString(); }

    // A state with one image entry per {id, revision or thumbnail bytes}.
    void sendState(const QList<QPair<QString, QJsonValue>>& files, int padding = 0)
    {
        QJsonArray list;
        for (const auto& [id, thumbnail] : files) {
            const bool inline_ = thumbnail.isObject();
            list.append(QJsonObject{{"id", id}, {"file_path", "/tmp/" + id + ".png"}, {"file_name", id + ".png"},
                                    {"file_size", 10}, {"file_type", "png"}, {"is_image", true},
                                    {"thumbnail", inline_ ? thumbnail.toObject()["bytes"] : QJsonValue()},
                                    {"thumbnail_rev", inline_ ? QJsonValue() : thumbnail},
                                    {"sort_order", 1}, {"added_at", "2024-05-01T10:20:30.123Z"},
                                    {"padding", QString(padding, 'x')}});
        }
        send({{"id", "e"}, {"type", "event"}, {"method", "state.updated"},
              {"payload", QJsonObject{{"clipboard_slots", QJsonArray()}, {"file_references", list}}}});
    }
    void answer(const QJsonObject& request, const QJsonObject& payload)
    {
        send({{"id", request["id"]}, {"type", "response"}, {"method", request["method"]}, {"payload", payload}});
    }
    void refuse(const QJsonObject& request)
    {
        send({{"id", request["id"]}, {"type", "response"}, {"method", request["method"]},
              {"error", QJsonObject{{"code", "NOT_FOUND"}, {"message", "File not found"}}}});
    }
    QList<QJsonObject> fetches() const
    {
        QList<QJsonObject> found;
        for (const QJsonObject& r : requests)
            if (r["method"] == "files.get_thumbnail")
                found << r;
        return found;
    }

    QList<QJsonObject> requests;

private:
    void send(const QJsonObject& message) { peer_->sendTextMessage(QJsonDocument(message).toJson(QJsonDocument::Compact)); }

    QWebSocketServer server_{QStringLiteral("scripted"), QWebSocketServer::NonSecureMode};
    QWebSocket* peer_ = nullptr;
};

QJsonObject thumbnailPayload(const QByteArray& bytes)
{
    return {{"thumbnail", QString::fromLatin1(bytes.toBase64())}};
}

}  // namespace

class TestCompactState : public QObject {
    Q_OBJECT

private slots:
    void thumbnailsAreFetchedOnceAndKeptAcrossStates();
    void aRevisionThatChangesInFlightIsFetchedAgain();
    void anEntryGoneInFlightIsDropped();
    void aPlainDaemonsThumbnailsAreUsedAsSent();
    void largeFramesKeepTheirPlaceInTheOrder();
};

void TestCompactState::thumbnailsAreFetchedOnceAndKeptAcrossStates()
{
    Daemon daemon;
    daemon.start();
    DaemonConnector c(daemon.url());
    connectAndWait(c);
    QTemporaryDir folder;
    for (const char* name : {"first.png", "second.png"}) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngBytes(300, 200));
    }

    await(c.addFile(folder.filePath("first.png")));
    QVERIFY(waitFor([&] { return hasThumbnail(c, "first.png"); }, 20000));
    const FileReference* first = fileNamed(c, "first.png");
    QCOMPARE(*first->thumbnailRevision, ThumbnailCache::revisionOf(*first->thumbnailData));

    // A slot change lists the same revision: nothing is fetched or redrawn.
    QTest::qWait(150);  // the arrival itself is announced after a short gathering pause
    QSignalSpy filesChanged(&c, &DaemonConnector::fileReferencesChanged);
    await(c.setSlot(1, "x"));
    await(c.sendRequest("ping"));
    QTest::qWait(100);
    QCOMPARE(filesChanged.count(), 0);

    // A second image: the first keeps its thumbnail in every list published.
    bool firstAlwaysShown = true;
    QObject::connect(&c, &DaemonConnector::fileReferencesChanged, this,
                     [&] { firstAlwaysShown = firstAlwaysShown && hasThumbnail(c, "first.png"); });
    await(c.addFile(folder.filePath("second.png")));
    QVERIFY(waitFor([&] { return hasThumbnail(c, "second.png"); }, 20000));
    QVERIFY(firstAlwaysShown);
}

void TestCompactState::aRevisionThatChangesInFlightIsFetchedAgain()
{
    ScriptedDaemon daemon;
    DaemonConnector c(daemon.url());
    c.connect();
    QVERIFY(waitFor([&] { return daemon.connected(); }));
    QVERIFY(waitFor([&] { return daemon.offeredSubprotocol() == "corvelle.compact"; }));
    const QByteArray older = pngBytes(8, 8), newer = pngBytes(9, 9);

    daemon.sendState({{"x", ThumbnailCache::revisionOf(older)}});
    QVERIFY(waitFor([&] { return daemon.fetches().size() == 1; }));
    daemon.sendState({{"x", ThumbnailCache::revisionOf(newer)}});  // the thumbnail was remade meanwhile
    QVERIFY(waitFor([&] { return c.fileReferences().size() == 1 && c.fileReferences()[0].thumbnailRevision ==
                                                                        ThumbnailCache::revisionOf(newer); }));
    daemon.answer(daemon.fetches()[0], thumbnailPayload(older));
    QVERIFY(waitFor([&] { return daemon.fetches().size() == 2; }));
    QVERIFY(!c.fileReferences()[0].thumbnailData);  // the old bytes are never shown for the new revision
    daemon.answer(daemon.fetches()[1], thumbnailPayload(newer));
    QVERIFY(waitFor([&] { return c.fileReferences()[0].thumbnailData == newer; }));
    QTest::qWait(100);
    QCOMPARE(daemon.fetches().size(), 2);
}

void TestCompactState::anEntryGoneInFlightIsDropped()
{
    ScriptedDaemon daemon;
    DaemonConnector c(daemon.url());
    c.connect();
    QVERIFY(waitFor([&] { return daemon.connected(); }));
    daemon.sendState({{"y", ThumbnailCache::revisionOf(pngBytes(8, 8))}});
    QVERIFY(waitFor([&] { return daemon.fetches().size() == 1; }));
    daemon.sendState({});
    QVERIFY(waitFor([&] { return c.fileReferences().isEmpty(); }));
    daemon.refuse(daemon.fetches()[0]);
    auto ping = c.sendRequest("ping");
    QVERIFY(waitFor([&] { return daemon.requests.size() == 2; }));
    daemon.answer(daemon.requests[1], {{"status", "pong"}});
    await(ping);
    QVERIFY(c.fileReferences().isEmpty());
    QCOMPARE(daemon.fetches().size(), 1);
}

void TestCompactState::aPlainDaemonsThumbnailsAreUsedAsSent()
{
    ScriptedDaemon daemon;
    DaemonConnector c(daemon.url());
    c.connect();
    QVERIFY(waitFor([&] { return daemon.connected(); }));
    const QByteArray bytes = pngBytes(8, 8);
    daemon.sendState({{"z", QJsonObject{{"bytes", QString::fromLatin1(bytes.toBase64())}}}});
    QVERIFY(waitFor([&] { return c.fileReferences().size() == 1; }));
    QCOMPARE(c.fileReferences()[0].thumbnailData, bytes);
    QTest::qWait(100);
    QVERIFY(daemon.fetches().isEmpty());
}

// A state too large to decode on the main thread, then at once the answer to
// a request: the answer must not overtake the state.
void TestCompactState::largeFramesKeepTheirPlaceInTheOrder()
{
    ScriptedDaemon daemon;
    DaemonConnector c(daemon.url());
    c.connect();
    QVERIFY(waitFor([&] { return daemon.connected(); }));
    daemon.sendState({});
    QVERIFY(waitFor([&] { return c.connectionState() == DaemonConnector::ConnectionState::connected; }));

    auto ping = c.sendRequest("ping");
    QVERIFY(waitFor([&] { return !daemon.requests.isEmpty(); }));
    QList<QPair<QString, QJsonValue>> many;
    for (int i = 0; i < 300; ++i)
        many.append({QStringLiteral("f%1").arg(i), QJsonValue()});
    daemon.sendState(many, 1000);  // about 400 KB
    daemon.answer(daemon.requests[0], {{"status", "pong"}});
    bool stateFirst = false;
    auto checked = ping.then([&](const ProtocolMessage&) { stateFirst = c.fileReferences().size() == 300; });
    await(checked);
    QVERIFY(stateFirst);
}

QTEST_GUILESS_MAIN(TestCompactState)
#include "tst_compact_state.moc"
