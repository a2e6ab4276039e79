// SPDX-License-Identifier: MIT
#include "protocol/protocol_message.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace corvelle {

namespace {

std::optional<MessageType> typeFrom(const QString& word)
{
    if (word == u"request") return MessageType::request;
    if (word == u"response") return MessageType::response;
    if (word == u"event") return MessageType::event;
    return std::nullopt;
}

QString wordFor(MessageType type)
{
    switch (type) {
    case MessageType::request: return QStringLiteral("request");
    case MessageType::response: return QStringLiteral("response");
    case MessageType::event: return QStringLiteral("event");
    }
    return {};
}

template <class T>
std::optional<T> fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return std::nullopt;
}

// Missing and null count the same for the optional members.
bool present(const QJsonObject& o, const QString& key)
{
    return o.contains(key) && !o.value(key).isNull();
}

}  // namespace

QString newRequestId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

ProtocolMessage ProtocolMessage::request(const QString& method, std::optional<AnyCodable> payload)
{
    ProtocolMessage m;
    m.id = newRequestId();
    m.type = MessageType::request;
    m.method = method;
    m.payload = std::move(payload);
    return m;
}

std::optional<QByteArray> ProtocolMessage::encode(QString* error) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("type"), wordFor(type));
    if (method)
        o.insert(QStringLiteral("method"), *method);
    if (payload) {
        auto json = payload->toJson(error);
        if (!json)
            return std::nullopt;
        o.insert(QStringLiteral("payload"), *json);
    }
    if (this->error)
        o.insert(QStringLiteral("error"), QJsonObject{{"code", this->error->code}, {"message", this->error->message}});
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<ProtocolMessage> ProtocolMessage::decode(const QByteArray& utf8, QString* error)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &parse);
    if (parse.error != QJsonParseError::NoError)
        return fail<ProtocolMessage>(error, parse.errorString());
    if (!doc.isObject())
        return fail<ProtocolMessage>(error, QStringLiteral("not a JSON object"));
    return fromJson(doc.object(), error);
}

std::optional<ProtocolMessage> ProtocolMessage::fromJson(const QJsonObject& o, QString* error, PayloadReading reading)
{
    ProtocolMessage m;
    if (!o.value(u"id").isString())
        return fail<ProtocolMessage>(error, QStringLiteral("missing or invalid id"));
    m.id = o.value(u"id").toString();
    const auto type = o.value(u"type").isString() ? typeFrom(o.value(u"type").toString()) : std::nullopt;
    if (!type)
        return fail<ProtocolMessage>(error, QStringLiteral("missing or invalid type"));
    m.type = *type;

    if (present(o, QStringLiteral("method"))) {
        if (!o.value(u"method").isString())
            return fail<ProtocolMessage>(error, QStringLiteral("invalid method"));
        m.method = o.value(u"method").toString();
    }
    if (reading == PayloadReading::read && present(o, QStringLiteral("payload"))) {
        m.payload = AnyCodable::fromJson(o.value(u"payload"), error);
        if (!m.payload)
            return std::nullopt;
    }
    if (present(o, QStringLiteral("error"))) {
        const QJsonValue e = o.value(u"error");
        if (!e.isObject() || !e.toObject().value(u"code").isString() || !e.toObject().value(u"message").isString())
            return fail<ProtocolMessage>(error, QStringLiteral("invalid error"));
        m.error = ErrorPayload{e.toObject().value(u"code").toString(), e.toObject().value(u"message").toString()};
    }
    return m;
}

}  // namespace corvelle
