// SPDX-License-Identifier: MIT
#include "services/files/image_download.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace corvelle {

void ImageDownload::start(QNetworkAccessManager& network, const QUrl& url, QObject* context, Done done,
                          qint64 byteLimit, int timeLimitMs)
{
    const QString scheme = url.scheme();
    if (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")) {
        done({}, QStringLiteral("only http and https links are downloaded"));
        return;
    }
    QNetworkRequest request(url);
    // A redirect may not fall back from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network.get(request);

    // The reply finishes exactly once; `failure` holds our own reason when we
    // cut it short, which Qt would otherwise report as "Operation canceled".
    auto failure = std::make_shared<QString>();
    auto abortWith = [reply, failure](const QString& reason) {
        if (failure->isEmpty())
            *failure = reason;
        reply->abort();
    };

    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [abortWith, timeLimitMs] {
        abortWith(QStringLiteral("no complete answer within %1 seconds").arg(timeLimitMs / 1000.0));
    });
    timer->start(timeLimitMs);

    auto tooLarge = [byteLimit] { return QStringLiteral("the image is larger than %1 bytes").arg(byteLimit); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, abortWith, tooLarge, byteLimit] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > byteLimit)
            abortWith(tooLarge());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [abortWith, tooLarge, byteLimit](qint64 received, qint64) {
        if (received > byteLimit)
            abortWith(tooLarge());
    });

    QPointer<QObject> guard(context);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, failure, guard, done = std::move(done)] {
        reply->deleteLater();
        if (!guard)
            return;
        if (!failure->isEmpty())
            return done({}, *failure);
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
            return done({}, QStringLiteral("the server answered with status %1").arg(status.toInt()));
        if (reply->error() != QNetworkReply::NoError)
            return done({}, reply->errorString());
        done(reply->readAll(), {});
    });
}

}  // namespace corvelle
