// SPDX-License-Identifier: MIT
#pragma once

#include "viewmodels/release_feed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>


class QQmlEngine;
class QJSEngine;

namespace corvelle {

// Whether a newer Corvelle is out, from the release feed: a quiet check 3 s
// after start and then daily, and checks the user asks for, which end in a
// dialog. Without a feed address, checks are off: the system's packages
// bring updates.
class UpdaterViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool checksEnabled READ checksEnabled CONSTANT)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY updateChanged)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString buildVersion READ buildVersion CONSTANT)

public:
    static constexpr const char* feedUrlKey = "updateFeedURL";
    static constexpr int firstCheckDelayMs = 3000;
    static constexpr int checkIntervalMs = 24 * 60 * 60 * 1000;
    static constexpr qint64 maxFeedBytes = 1024 * 1024;
    static constexpr qint64 readChunkBytes = 64 * 1024;
    static constexpr int feedTimeoutMs = 15000;
    static constexpr int maxRedirects = 5;
    // What a dialog shows of the server's words at most.
    static constexpr qsizetype maxNotesChars = 1000;
    static constexpr qsizetype maxReasonChars = 300;

    static UpdaterViewModel& shared();
    static UpdaterViewModel* create(QQmlEngine*, QJSEngine*);
    // The address in settings, else the one the build was configured with.
    static QUrl configuredFeedUrl();

    explicit UpdaterViewModel(QUrl feedUrl, int timeoutMs = feedTimeoutMs, QObject* parent = nullptr);

    bool checksEnabled() const { return feedUrl_.isValid() && !feedUrl_.isEmpty(); }
    bool canCheckForUpdates() const { return checksEnabled() && !reply_; }
    bool updateAvailable() const { return updateAvailable_; }
    // Empty when none is known.
    QString latestVersion() const { return latestVersion_; }
    QString appVersion() const;
    QString buildVersion() const;
    QUrl downloadLink() const { return downloadLink_; }

    // The user's check: its outcome is shown in a dialog.
    Q_INVOKABLE void checkForUpdates();
    void checkForUpdatesInBackground();

signals:
    void canCheckForUpdatesChanged();
    void updateChanged();
    // A check the user asked for has an outcome to show; `link` is empty
    // unless an update was found.
    void dialogRequested(const QString& title, const QString& text, const QUrl& link);
    void checkFinished();

private:
    void startCheck();
    void abortTooLarge(QNetworkReply* reply);
    void on_feed(QNetworkReply* reply);
    void on_found(const Release& release);
    void on_none();
    void on_failed(const QString& serverReason);
    void setUpdate(bool available, const QString& version, const QUrl& link);

    QUrl feedUrl_;
    int timeoutMs_;
    QNetworkAccessManager network_;
    QPointer<QNetworkReply> reply_;
    QByteArray feed_;
    bool interactive_ = false;
    QTimer dailyTimer_;
    bool updateAvailable_ = false;
    QString latestVersion_;
    QUrl downloadLink_;
};

}  // namespace corvelle
