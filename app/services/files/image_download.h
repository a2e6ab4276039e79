// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QObject;

namespace corvelle {

// Fetches the bytes behind an image link with hard bounds: http and https
// only, a 2xx answer, at most `maxBytes` and `timeoutMs` in all. `done`
// runs once on the caller's thread with the bytes or a failure description,
// unless `context` is gone by then.
struct ImageDownload {
    static constexpr qint64 maxBytes = 50LL * 1024 * 1024;
    static constexpr int timeoutMs = 30000;

    using Done = std::function<void(const QByteArray& bytes, const QString& error)>;
    static void start(QNetworkAccessManager& network, const QUrl& url, QObject* context, Done done,
                      qint64 byteLimit = maxBytes, int timeLimitMs = timeoutMs);
};

}  // namespace corvelle
