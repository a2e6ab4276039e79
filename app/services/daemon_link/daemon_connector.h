// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/protocol_message.h"
#include "protocol/state_records.h"
#include "services/daemon_link/daemon_error.h"
#include "services/daemon_link/frame_decoding.h"
#include "services/daemon_link/thumbnail_cache.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>


namespace corvelle {

class LoopbackWebSocket;

// The application's one link to the daemon: a single WebSocket, requests
// matched to responses by id, and the daemon's state as observable lists.
// Lives on the main thread; every socket callback runs there too.
class DaemonConnector : public QObject {
    Q_OBJECT
    Q_PROPERTY(ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(QList<corvelle::ClipboardSlot> clipboardSlots READ clipboardSlots NOTIFY clipboardSlotsChanged)
    Q_PROPERTY(QList<corvelle::FileReference> fileReferences READ fileReferences NOTIFY fileReferencesChanged)
    Q_PROPERTY(QString untrustedServer READ untrustedServer NOTIFY untrustedServerChanged)

public:
    enum class ConnectionState { disconnected, connecting, connected };
    Q_ENUM(ConnectionState)

    // Waits for `delay`, then runs the callback, unless the connector is gone.
    using DelaySource = std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)>;

    static DaemonConnector& shared();
    // ws://127.0.0.1:<CORVELLE_PORT or 9847>; an invalid CORVELLE_PORT is
    // reported in one printed line and 9847 used.
    static QUrl defaultServerUrl();

    explicit DaemonConnector(QUrl serverUrl = defaultServerUrl(), QObject* parent = nullptr);
    ~DaemonConnector() override;

    ConnectionState connectionState() const { return connectionState_; }
    const QList<ClipboardSlot>& clipboardSlots() const { return clipboardSlots_; }
    const QList<FileReference>& fileReferences() const { return fileReferences_; }
    double reconnectDelay() const { return reconnectDelay_; }
    // Why the connector does not talk to the program on the daemon's port
    // (it belongs to another user); empty while that is not the case.
    const QString& untrustedServer() const { return untrustedServer_; }

    // These two hide QObject's connect/disconnect inside this class on purpose:
    // they are the connector's own verbs. Signal connections here spell QObject::connect.
    void connect();
    void disconnect();

    // The daemon's whole response, error responses included. Fails with
    // notConnected, disconnected or timeout.
    QFuture<ProtocolMessage> sendRequest(const QString& method, std::optional<QVariantMap> payload = std::nullopt);
    // The same, with the daemon's refusal (a full disk, a file not found) as
    // the failure serverError: the views' actions must not report it as done.
    QFuture<void> sendCheckedRequest(const QString& method, QVariantMap payload);

    QFuture<void> setSlot(int index, const QString& content);
    QFuture<void> clearSlot(int index);
    // The slot's text; a daemon error becomes serverError, a response without
    // text invalidResponse.
    QFuture<QString> pasteSlot(int index);
    QFuture<void> addFile(const QString& path);
    QFuture<void> removeFile(const QString& id);
    // One removal per file of the current list, in order, each awaited; stops
    // at the first failure.
    QFuture<void> clearAllFiles();
    QFuture<void> reorderFile(int from, int to);

    // For tests: where reconnect waits come from, and the request time-out.
    void setDelaySource(DelaySource source) { delaySource_ = std::move(source); }
    void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }

    // The text of a paste response, or the error it stands for.
    static QString pasteResult(const ProtocolMessage& response);

signals:
    void connectionStateChanged();
    void clipboardSlotsChanged();
    void fileReferencesChanged();
    void untrustedServerChanged();
    // After each state the daemon sent has been decoded and applied, changed
    // or not: the lists are the daemon's from then on.
    void stateApplied();

private:
    void refuseServer(const QString& reason);
    void setUntrustedServer(const QString& reason);
    void onTextFrame(const QString& text);
    void onFrameArrived();
    void onReceiveFailure(LoopbackWebSocket* socket, const QString& description);
    void handleDecodedInOrder();
    void handleDecoded(DecodedFrame frame);
    void applyState(DecodedFrame::State state);
    void fetchThumbnails();
    void onThumbnailFetched(const QString& id, const ProtocolMessage& response);
    FileReference* listedFile(const QString& id);
    void failAllPending(const DaemonError& error);
    void scheduleReconnect();
    void setConnectionState(ConnectionState state);
    QFuture<void> removeEach(QStringList ids, qsizetype next);

    using Pending = std::shared_ptr<QPromise<ProtocolMessage>>;
    // Each waiting request leaves this table exactly once: by its response, its
    // time-out or a disconnect; whoever takes it out resolves it.
    std::optional<Pending> takePending(const QString& id);

    ConnectionState connectionState_ = ConnectionState::disconnected;
    QList<ClipboardSlot> clipboardSlots_;
    QList<FileReference> fileReferences_;
    LoopbackWebSocket* socket_ = nullptr;
    QString untrustedServer_;
    QHash<QString, Pending> pendingRequests_;
    const QUrl serverUrl_;
    double reconnectDelay_ = 1.0;
    static constexpr double maxReconnectDelay_ = 30.0;
    quint64 reconnectGeneration_ = 0;  // a scheduled reconnect fires only if still current
    bool stopped_ = false;
    DelaySource delaySource_;
    std::chrono::milliseconds requestTimeout_{10000};

    struct QueuedFrame {
        std::optional<DecodedFrame> frame;  // none while it is still being decoded
    };
    std::deque<std::shared_ptr<QueuedFrame>> decodeQueue_;
    ThumbnailCache thumbnails_;
    QStringList thumbnailQueue_;                 // ids to fetch, newest first
    QHash<QString, QString> thumbnailsInFlight_;  // id -> the revision listed when it was asked for
    QTimer thumbnailsArrived_;
};

}  // namespace corvelle
