// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/any_codable.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvelle {

enum class MessageType { request, response, event };

struct ErrorPayload {
    QString code;
    QString message;
    bool operator==(const ErrorPayload&) const = default;
};

// The envelope of every frame exchanged with the daemon.
struct ProtocolMessage {
    QString id;
    MessageType type = MessageType::request;
    std::optional<QString> method;
    std::optional<AnyCodable> payload;
    std::optional<ErrorPayload> error;

    // A request with a fresh upper-case UUID as its id.
    static ProtocolMessage request(const QString& method, std::optional<AnyCodable> payload = std::nullopt);

    // Compact UTF-8 JSON; absent members are left out.
    std::optional<QByteArray> encode(QString* error = nullptr) const;
    // Null counts as absent for method, payload and error; a missing id or
    // type, an unknown type or a member of the wrong kind fails the whole message.
    static std::optional<ProtocolMessage> decode(const QByteArray& utf8, QString* error = nullptr);
    // The same from a parsed object. `skip` leaves the payload unread, for a
    // caller that reads it straight from the JSON itself.
    enum class PayloadReading { read, skip };
    static std::optional<ProtocolMessage> fromJson(const QJsonObject& o, QString* error = nullptr,
                                                   PayloadReading reading = PayloadReading::read);
};

// A fresh random UUID in its 36-character upper-case form.
QString newRequestId();

}  // namespace corvelle
