// SPDX-License-Identifier: MIT
#pragma once

#include <QException>
#include <QString>

namespace corvelle {

// How a request to the daemon failed. Travels through QFuture as an exception.
class DaemonError : public QException {
public:
    enum class Kind { serverError, notConnected, disconnected, timeout, invalidResponse };

    static DaemonError serverError(QString message) { return DaemonError(Kind::serverError, std::move(message)); }
    static DaemonError notConnected() { return DaemonError(Kind::notConnected); }
    static DaemonError disconnected() { return DaemonError(Kind::disconnected); }
    static DaemonError timeout() { return DaemonError(Kind::timeout); }
    static DaemonError invalidResponse() { return DaemonError(Kind::invalidResponse); }

    Kind kind() const { return kind_; }

    QString description() const
    {
        switch (kind_) {
        case Kind::serverError: return message_;
        case Kind::notConnected: return QStringLiteral("Not connected to daemon");
        case Kind::disconnected: return QStringLiteral("Disconnected from daemon");
        case Kind::timeout: return QStringLiteral("Request timed out");
        case Kind::invalidResponse: return QStringLiteral("Invalid response from daemon");
        }
        return {};
    }

    void raise() const override { throw *this; }
    DaemonError* clone() const override { return new DaemonError(*this); }

private:
    explicit DaemonError(Kind kind, QString message = {}) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    QString message_;
};

}  // namespace corvelle
