// SPDX-License-Identifier: MIT
#include "services/daemon_link/daemon_connector.h"

#include "corvelle/daemon_trust.h"
#include "corvelle/port_setting.h"
#include "services/application/console.h"
#include "services/daemon_link/frame_decoding.h"
#include "services/daemon_link/loopback_websocket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace corvelle {

namespace {

template <class T>
QFuture<T> failed(const DaemonError& error)
{
    QPromise<T> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

// Offered in every handshake: states then carry thumbnail revisions, not
// thumbnails, and thumbnails are fetched only when new.
const QString compactSubprotocol = QStringLiteral("corvelle.compact");
constexpr int maxThumbnailFetches = 3;

// Both the single-instance key and the connector ask for the port: one line
// for a value, however often it is asked for.
void reportInvalidPort(const QByteArray& text)
{
    static std::mutex mutex;
    static QByteArray reported;
    std::lock_guard lock(mutex);
    if (text == reported)
        return;
    reported = text;
    printLine(QStringLiteral("Invalid CORVELLE_PORT: %1 (using %2)").arg(QString::fromUtf8(text)).arg(default_port));
}

// The first `count` characters: a character outside the Basic Multilingual
// Plane is two UTF-16 units and must not be cut in half.
QString firstCharacters(const QString& text, qsizetype count)
{
    qsizetype end = 0;
    for (qsizetype n = 0; n < count && end < text.size(); ++n)
        end += text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate() ? 2 : 1;
    return text.left(end);
}

QList<ClipboardSlot> placeholderSlots()
{
    QList<ClipboardSlot> slotList;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 1; i <= 9; ++i)
        slotList.append({i, QString(), now});
    return slotList;
}

}  // namespace

DaemonConnector& DaemonConnector::shared()
{
    static DaemonConnector* instance = new DaemonConnector();  // lives as long as the process
    return *instance;
}

QUrl DaemonConnector::defaultServerUrl()
{
    const QByteArray text = qgetenv("CORVELLE_PORT");
    const auto port = port_setting(text.isNull() ? nullptr : text.constData());
    if (!port)
        reportInvalidPort(text);
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port.value_or(default_port)));
}

DaemonConnector::DaemonConnector(QUrl serverUrl, QObject* parent)
    : QObject(parent), clipboardSlots_(placeholderSlots()), serverUrl_(std::move(serverUrl))
{
    delaySource_ = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
        QTimer::singleShot(delay, this, std::move(fire));
    };
    // Thumbnails that arrive close together reach the views as one change.
    thumbnailsArrived_.setSingleShot(true);
    thumbnailsArrived_.setInterval(50);
    QObject::connect(&thumbnailsArrived_, &QTimer::timeout, this, [this] { emit fileReferencesChanged(); });
}

DaemonConnector::~DaemonConnector()
{
    stopped_ = true;
    failAllPending(DaemonError::disconnected());
}

void DaemonConnector::setConnectionState(ConnectionState state)
{
    if (connectionState_ == state)
        return;
    connectionState_ = state;
    emit connectionStateChanged();
}

void DaemonConnector::connect()
{
    if (connectionState_ != ConnectionState::disconnected)
        return;
    stopped_ = false;
    setConnectionState(ConnectionState::connecting);
    // A listener of another user gets not even a connection.
    const auto port = quint16(serverUrl_.port());
    if (auto refusal = foreign_listener_refusal(port))
        return refuseServer(QString::fromStdString(*refusal));

    // No Origin header: the daemon refuses handshakes that carry one.
    socket_ = new LoopbackWebSocket(this);
    LoopbackWebSocket* socket = socket_;
    QObject::connect(socket, &LoopbackWebSocket::connected, this, [this, socket] {
        if (socket == socket_)
            setUntrustedServer({});
    });
    QObject::connect(socket, &LoopbackWebSocket::textReceived, this, [this, socket](const QString& text) {
        if (socket == socket_)
            onTextFrame(text);
    });
    QObject::connect(socket, &LoopbackWebSocket::lost, this,
                     [this, socket](const QString& description) { onReceiveFailure(socket, description); });
    QObject::connect(socket, &LoopbackWebSocket::refused, this, [this, socket](const QString& reason) {
        if (socket != socket_)
            return;
        socket_ = nullptr;
        socket->deleteLater();
        refuseServer(reason);
    });
    // A listener may have come between the check above and the connection:
    // the socket checks its own server before the handshake names us.
    socket->open(port, compactSubprotocol);
}

void DaemonConnector::refuseServer(const QString& reason)
{
    // Said once, not at every retry while the other program keeps the port.
    if (reason != untrustedServer_)
        printLine(reason);
    setUntrustedServer(reason);
    setConnectionState(ConnectionState::disconnected);
    scheduleReconnect();
}

void DaemonConnector::setUntrustedServer(const QString& reason)
{
    if (untrustedServer_ == reason)
        return;
    untrustedServer_ = reason;
    emit untrustedServerChanged();
}

void DaemonConnector::disconnect()
{
    ++reconnectGeneration_;  // cancels a pending reconnect
    // An explicit disconnect is final: unlike a lost connection it schedules
    // no reconnect, and the requests still waiting fail at once.
    stopped_ = true;
    // The socket says goodbye to the daemon as it goes.
    if (LoopbackWebSocket* socket = std::exchange(socket_, nullptr))
        socket->deleteLater();
    decodeQueue_.clear();
    thumbnailQueue_.clear();
    setConnectionState(ConnectionState::disconnected);
    failAllPending(DaemonError::disconnected());
}

void DaemonConnector::onFrameArrived()
{
    // The connection counts only once the daemon has spoken: it sends the
    // whole state first thing.
    if (connectionState_ != ConnectionState::connected) {
        setConnectionState(ConnectionState::connected);
        reconnectDelay_ = 1.0;
    }
}

void DaemonConnector::onTextFrame(const QString& text)
{
    onFrameArrived();
    if (text.size() < largeFrameLength && decodeQueue_.empty())
        return handleDecoded(decodeFrame(text));
    // Frames are handled in the order they came, each once it is decoded; a
    // large one is decoded on a worker so the panel keeps drawing.
    auto queued = std::make_shared<QueuedFrame>();
    decodeQueue_.push_back(queued);
    if (text.size() < largeFrameLength) {
        queued->frame = decodeFrame(text);
        return handleDecodedInOrder();
    }
    QPointer<DaemonConnector> self(this);
    QThreadPool::globalInstance()->start([self, queued, text] {
        DecodedFrame frame = decodeFrame(text);
        // Back on the main thread, where `self` may be checked.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, queued, frame = std::move(frame)]() mutable {
            queued->frame = std::move(frame);
            if (self)
                self->handleDecodedInOrder();
        });
    });
}

void DaemonConnector::handleDecodedInOrder()
{
    while (!decodeQueue_.empty() && decodeQueue_.front()->frame) {
        DecodedFrame frame = std::move(*decodeQueue_.front()->frame);
        decodeQueue_.pop_front();
        handleDecoded(std::move(frame));
    }
}

void DaemonConnector::onReceiveFailure(LoopbackWebSocket* socket, const QString& description)
{
    if (socket != socket_)
        return;  // a socket we already let go of
    printLine(QStringLiteral("WebSocket error: ") + description);
    socket_ = nullptr;
    decodeQueue_.clear();  // the rest of a lost connection's frames
    thumbnailQueue_.clear();
    socket->deleteLater();
    setConnectionState(ConnectionState::disconnected);
    failAllPending(DaemonError::disconnected());
    scheduleReconnect();
}

void DaemonConnector::scheduleReconnect()
{
    if (stopped_)
        return;
    const quint64 generation = ++reconnectGeneration_;
    const auto delay = std::chrono::milliseconds(static_cast<qint64>(reconnectDelay_ * 1000.0));
    delaySource_(delay, [this, generation] {
        if (generation != reconnectGeneration_ || stopped_)
            return;
        reconnectDelay_ = std::min(reconnectDelay_ * 2.0, maxReconnectDelay_);
        connect();
    });
}

void DaemonConnector::handleDecoded(DecodedFrame frame)
{
    if (!frame.message) {
        printLine(QStringLiteral("Failed to decode message: ") + firstCharacters(frame.text, 100));
        return;
    }
    switch (frame.message->type) {
    case MessageType::request:
    case MessageType::event:
        if (frame.state)
            applyState(std::move(*frame.state));
        return;
    case MessageType::response:
        if (auto pending = takePending(frame.message->id)) {
            (*pending)->addResult(*frame.message);
            (*pending)->finish();
        }
        return;
    }
}

void DaemonConnector::applyState(DecodedFrame::State state)
{
    thumbnailQueue_ = thumbnails_.fill(state.files);
    if (!sameSlots(state.slots_, clipboardSlots_)) {
        clipboardSlots_ = std::move(state.slots_);
        emit clipboardSlotsChanged();
    }
    if (!sameFiles(state.files, fileReferences_)) {
        fileReferences_ = std::move(state.files);
        thumbnailsArrived_.stop();  // this change carries them too
        emit fileReferencesChanged();
    }
    emit stateApplied();
    fetchThumbnails();
}

// A few at a time, newest first: the shelf fills from the top while requests
// from the views still get through.
void DaemonConnector::fetchThumbnails()
{
    while (thumbnailsInFlight_.size() < maxThumbnailFetches && !thumbnailQueue_.isEmpty()) {
        const QString id = thumbnailQueue_.takeFirst();
        const FileReference* file = listedFile(id);
        if (thumbnailsInFlight_.contains(id) || !file || !file->thumbnailRevision)
            continue;
        thumbnailsInFlight_.insert(id, *file->thumbnailRevision);
        QPointer<DaemonConnector> self(this);
        sendRequest(QStringLiteral("files.get_thumbnail"), QVariantMap{{QStringLiteral("id"), id}})
            .then([self, id](const ProtocolMessage& response) {
                if (self)
                    self->onThumbnailFetched(id, response);
            })
            .onFailed([self, id](const DaemonError&) {
                // Lost with the connection: the next first state asks again.
                if (self)
                    self->thumbnailsInFlight_.remove(id);
            });
    }
}

void DaemonConnector::onThumbnailFetched(const QString& id, const ProtocolMessage& response)
{
    const QString requested = thumbnailsInFlight_.take(id);
    std::optional<QByteArray> bytes;
    if (!response.error && response.payload)
        if (const auto map = response.payload->map())
            bytes = decodeBase64Strict(map->value(QStringLiteral("thumbnail")).toString());
    if (bytes && !bytes->isEmpty())
        thumbnails_.store(id, *bytes);

    FileReference* file = listedFile(id);
    if (file && file->thumbnailRevision && !file->thumbnailData) {
        if (thumbnails_.holds(id, *file->thumbnailRevision)) {
            file->thumbnailData = bytes;
            thumbnailsArrived_.start();
        } else if (*file->thumbnailRevision != requested) {
            thumbnailQueue_.prepend(id);  // it changed while the fetch was under way
        }
    }
    fetchThumbnails();
}

FileReference* DaemonConnector::listedFile(const QString& id)
{
    for (FileReference& file : fileReferences_)
        if (file.id == id)
            return &file;
    return nullptr;
}

std::optional<DaemonConnector::Pending> DaemonConnector::takePending(const QString& id)
{
    auto it = pendingRequests_.find(id);
    if (it == pendingRequests_.end())
        return std::nullopt;
    Pending pending = it.value();
    pendingRequests_.erase(it);
    return pending;
}

void DaemonConnector::failAllPending(const DaemonError& error)
{
    const auto pending = std::exchange(pendingRequests_, {});
    for (const Pending& p : pending) {
        p->setException(error);
        p->finish();
    }
}

QFuture<void> DaemonConnector::sendCheckedRequest(const QString& method, QVariantMap payload)
{
    return sendRequest(method, std::move(payload)).then([](const ProtocolMessage& response) {
        if (response.error)
            throw DaemonError::serverError(response.error->message);
    });
}

QFuture<ProtocolMessage> DaemonConnector::sendRequest(const QString& method, std::optional<QVariantMap> payload)
{
    if (connectionState_ != ConnectionState::connected || !socket_)
        return failed<ProtocolMessage>(DaemonError::notConnected());

    const ProtocolMessage request = ProtocolMessage::request(
        method, payload ? std::optional<AnyCodable>(AnyCodable(*payload)) : std::nullopt);
    QString encodeError;
    const auto text = request.encode(&encodeError);
    if (!text)
        return failed<ProtocolMessage>(DaemonError::serverError(encodeError));

    // Registered before the frame leaves, so even an instant answer finds it.
    auto pending = std::make_shared<QPromise<ProtocolMessage>>();
    pending->start();
    pendingRequests_.insert(request.id, pending);
    QTimer::singleShot(requestTimeout_, this, [this, id = request.id] {
        if (auto timedOut = takePending(id)) {
            (*timedOut)->setException(DaemonError::timeout());
            (*timedOut)->finish();
        }
    });

    if (!socket_->send(*text)) {
        if (auto unsent = takePending(request.id)) {
            (*unsent)->setException(DaemonError::disconnected());
            (*unsent)->finish();
        }
    }
    return pending->future();
}

QString DaemonConnector::pasteResult(const ProtocolMessage& response)
{
    if (response.error)
        throw DaemonError::serverError(response.error->message);
    if (response.payload) {
        const auto map = response.payload->map();
        if (map && map->value(QStringLiteral("content")).typeId() == QMetaType::QString)
            return map->value(QStringLiteral("content")).toString();
    }
    throw DaemonError::invalidResponse();
}

QFuture<void> DaemonConnector::setSlot(int index, const QString& content)
{
    return sendRequest(QStringLiteral("clipboard.set_slot"),
                       QVariantMap{{"slot_index", qint64(index)}, {"content", content}})
        .then([](const ProtocolMessage&) {});
}

QFuture<void> DaemonConnector::clearSlot(int index)
{
    return sendRequest(QStringLiteral("clipboard.clear_slot"), QVariantMap{{"slot_index", qint64(index)}})
        .then([](const ProtocolMessage&) {});
}

QFuture<QString> DaemonConnector::pasteSlot(int index)
{
    return sendRequest(QStringLiteral("clipboard.paste_slot"), QVariantMap{{"slot_index", qint64(index)}})
        .then([](const ProtocolMessage& response) { return pasteResult(response); });
}

QFuture<void> DaemonConnector::addFile(const QString& path)
{
    return sendRequest(QStringLiteral("files.add"), QVariantMap{{"file_path", path}})
        .then([](const ProtocolMessage&) {});
}

QFuture<void> DaemonConnector::removeFile(const QString& id)
{
    return sendRequest(QStringLiteral("files.remove"), QVariantMap{{"id", id}}).then([](const ProtocolMessage&) {});
}

QFuture<void> DaemonConnector::clearAllFiles()
{
    QStringList ids;
    for (const FileReference& f : fileReferences_)
        ids.append(f.id);
    return removeEach(std::move(ids), 0);
}

QFuture<void> DaemonConnector::removeEach(QStringList ids, qsizetype next)
{
    if (next >= ids.size())
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        return QtFuture::makeReadyVoidFuture();
#else
        return QtFuture::makeReadyFuture();
#endif
    return removeFile(ids[next]).then(this, [this, ids, next] { return removeEach(ids, next + 1); }).unwrap();
}

QFuture<void> DaemonConnector::reorderFile(int from, int to)
{
    return sendRequest(QStringLiteral("files.reorder"), QVariantMap{{"from_index", qint64(from)}, {"to_index", qint64(to)}})
        .then([](const ProtocolMessage&) {});
}

}  // namespace corvelle
