// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <optional>

namespace corvelle {

// A dynamic JSON value of exactly seven kinds: null, boolean, 64-bit integer,
// double, string, array or map of such values. Carries request and event payloads.
class AnyCodable {
public:
    AnyCodable() = default;  // null
    AnyCodable(std::nullptr_t) {}
    AnyCodable(bool v) : value_(v) {}
    AnyCodable(int v) : value_(qint64(v)) {}
    AnyCodable(qint64 v) : value_(v) {}
    AnyCodable(double v) : value_(v) {}
    AnyCodable(const QString& v) : value_(v) {}
    AnyCodable(const char* v) : value_(QString::fromUtf8(v)) {}
    AnyCodable(const QVariantList& v) : value_(v) {}
    AnyCodable(const QVariantMap& v) : value_(v) {}

    // Kinds are tried in order: null, boolean, integer, double, string, array,
    // map; the first that fits wins. Error text when nothing fits.
    static std::optional<AnyCodable> fromJson(const QJsonValue& json, QString* error = nullptr);
    // None when the held value is of no supported kind ("Unable to encode value").
    std::optional<QJsonValue> toJson(QString* error = nullptr) const;

    // The held value: invalid QVariant for null, else bool, qint64, double,
    // QString, QVariantList or QVariantMap.
    const QVariant& value() const { return value_; }
    bool isNull() const { return !value_.isValid(); }
    std::optional<QVariantMap> map() const;

    bool operator==(const AnyCodable& other) const { return value_ == other.value_; }

private:
    explicit AnyCodable(QVariant v) : value_(std::move(v)) {}
    QVariant value_;
};

}  // namespace corvelle
