// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace corvelle {

// A WebSocket client for ws://127.0.0.1:port, with its connection, reads,
// writes and the text decoding of every frame on a thread of its own. Plain
// TCP only: unlike Qt's WebSocket it never loads the TLS libraries, which a
// loopback link has no use for. Signals reach the thread that made it.
class LoopbackWebSocket final : public QObject {
    Q_OBJECT
public:
    explicit LoopbackWebSocket(QObject* parent = nullptr);
    // Closes politely (bounded), then ends the thread; no signal comes after.
    ~LoopbackWebSocket() override;

    // Connects; once the TCP connection stands, and before a byte is sent,
    // makes sure its server runs as our user (else `refused`); then offers
    // `subprotocol` in the handshake.
    void open(std::uint16_t port, const QString& subprotocol);
    // Queues one text frame; false once the connection is lost or closed.
    bool send(const QByteArray& utf8);

signals:
    void connected();
    void textReceived(const QString& text);
    // The connection failed or ended, with why; nothing follows.
    void lost(const QString& description);
    // The server is another user's program; nothing follows.
    void refused(const QString& reason);

private:
    struct Session;
    std::unique_ptr<Session> session_;
};

}  // namespace corvelle
