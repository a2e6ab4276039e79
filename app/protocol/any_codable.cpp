// SPDX-License-Identifier: MIT
#include "protocol/any_codable.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace corvelle {

namespace {

// Nested values are kept as plain QVariants of the same seven kinds.
std::optional<QVariant> plain(const QJsonValue& json)
{
    switch (json.type()) {
    case QJsonValue::Null:
        return QVariant();
    case QJsonValue::Bool:
        return QVariant(json.toBool());
    case QJsonValue::Double: {
        // An integer is tried before a double: any number with an exact
        // 64-bit integer value (1, 1.0, 1e2) is one; 1.5 is a double.
        const QVariant v = json.toVariant();
        if (v.typeId() == QMetaType::LongLong)
            return QVariant(v.toLongLong());
        const double d = json.toDouble();
        if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return QVariant(static_cast<qint64>(d));
        return QVariant(d);
    }
    case QJsonValue::String:
        return QVariant(json.toString());
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& element : json.toArray()) {
            auto v = plain(element);
            if (!v)
                return std::nullopt;
            list.append(*v);
        }
        return QVariant(list);
    }
    case QJsonValue::Object: {
        QVariantMap map;
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            auto v = plain(it.value());
            if (!v)
                return std::nullopt;
            map.insert(it.key(), *v);
        }
        return QVariant(map);
    }
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

std::optional<QJsonValue> encode(const QVariant& v)
{
    if (!v.isValid() || v.typeId() == QMetaType::Nullptr)
        return QJsonValue(QJsonValue::Null);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return QJsonValue(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QJsonValue(v.toLongLong());
    case QMetaType::Double:
        return QJsonValue(v.toDouble());
    case QMetaType::QString:
        return QJsonValue(v.toString());
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : v.toList()) {
            auto json = encode(element);
            if (!json)
                return std::nullopt;
            array.append(*json);
        }
        return QJsonValue(array);
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            auto json = encode(it.value());
            if (!json)
                return std::nullopt;
            object.insert(it.key(), *json);
        }
        return QJsonValue(object);
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

std::optional<AnyCodable> AnyCodable::fromJson(const QJsonValue& json, QString* error)
{
    auto v = plain(json);
    if (!v) {
        if (error)
            *error = QStringLiteral("Unable to decode value");
        return std::nullopt;
    }
    return AnyCodable(std::move(*v));
}

std::optional<QJsonValue> AnyCodable::toJson(QString* error) const
{
    auto json = encode(value_);
    if (!json && error)
        *error = QStringLiteral("Unable to encode value");
    return json;
}

std::optional<QVariantMap> AnyCodable::map() const
{
    if (value_.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value_.toMap();
}

}  // namespace corvelle
