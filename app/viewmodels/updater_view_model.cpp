// SPDX-License-Identifier: MIT
#include "viewmodels/updater_view_model.h"

#include "services/application/console.h"
#include "viewmodels/server_text.h"

#include <QJSEngine>
#include <QNetworkReply>
#include <QSettings>

namespace corvelle {

namespace {

const QString dialogTitle = QStringLiteral("Check for Updates");
const char* const tooLargeProperty = "corvelleTooLarge";

}  // namespace

UpdaterViewModel& UpdaterViewModel::shared()
{
    static auto* instance = new UpdaterViewModel(configuredFeedUrl());
    return *instance;
}

UpdaterViewModel* UpdaterViewModel::create(QQmlEngine*, QJSEngine*)
{
    UpdaterViewModel* model = &shared();
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

QUrl UpdaterViewModel::configuredFeedUrl()
{
    const QString stored = QSettings().value(QString::fromLatin1(feedUrlKey)).toString();
    const QUrl url(stored.isEmpty() ? QStringLiteral(CORVELLE_UPDATE_FEED) : stored);
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http") ? url : QUrl();
}

UpdaterViewModel::UpdaterViewModel(QUrl feedUrl, int timeoutMs, QObject* parent)
    : QObject(parent), feedUrl_(std::move(feedUrl)), timeoutMs_(timeoutMs)
{
    network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!checksEnabled())
        return;
    QTimer::singleShot(firstCheckDelayMs, this, &UpdaterViewModel::checkForUpdatesInBackground);
    dailyTimer_.setInterval(checkIntervalMs);
    connect(&dailyTimer_, &QTimer::timeout, this, &UpdaterViewModel::checkForUpdatesInBackground);
    dailyTimer_.start();
}

QString UpdaterViewModel::appVersion() const
{
    return QStringLiteral(CORVELLE_VERSION);
}

QString UpdaterViewModel::buildVersion() const
{
    return QStringLiteral(CORVELLE_BUILD_NUMBER);
}

void UpdaterViewModel::checkForUpdates()
{
    if (!checksEnabled()) {
        emit dialogRequested(dialogTitle,
                             QStringLiteral("Corvelle %1. Updates come with your system's packages.").arg(appVersion()),
                             {});
        return;
    }
    // A quiet check under way reports to the user when it ends.
    interactive_ = true;
    if (!reply_)
        startCheck();
}

void UpdaterViewModel::checkForUpdatesInBackground()
{
    if (checksEnabled() && !reply_)
        startCheck();
}

void UpdaterViewModel::startCheck()
{
    QNetworkRequest request(feedUrl_);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setTransferTimeout(timeoutMs_);
    QNetworkReply* reply = network_.get(request);
    // The network thread holds little ahead of us: a feed past the limit is
    // cut off after about the limit, not taken in whole.
    reply->setReadBufferSize(readChunkBytes);
    reply_ = reply;
    feed_.clear();
    emit canCheckForUpdatesChanged();
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxFeedBytes)
            abortTooLarge(reply);
    });
    connect(reply, &QNetworkReply::redirected, this, [this] { feed_.clear(); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        feed_ += reply->read(maxFeedBytes + 1 - feed_.size());
        if (feed_.size() > maxFeedBytes)
            abortTooLarge(reply);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { on_feed(reply); });
}

void UpdaterViewModel::abortTooLarge(QNetworkReply* reply)
{
    reply->setProperty(tooLargeProperty, true);
    reply->abort();
}

void UpdaterViewModel::on_feed(QNetworkReply* reply)
{
    reply->deleteLater();
    reply_.clear();
    emit canCheckForUpdatesChanged();
    if (reply->property(tooLargeProperty).toBool())
        return on_failed(QStringLiteral("the update feed is larger than 1 MB"));
    // Our only other abort is the transfer time-out, which Qt 6.11 reports
    // as a time-out of its own rather than as an abort.
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        return on_failed(QStringLiteral("the update server did not answer in time"));
    if (reply->error() != QNetworkReply::NoError)
        return on_failed(reply->errorString());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        return on_failed(QStringLiteral("the update server answered with status %1").arg(status));
    feed_ += reply->read(maxFeedBytes + 1 - feed_.size());
    if (feed_.size() > maxFeedBytes)
        return on_failed(QStringLiteral("the update feed is larger than 1 MB"));
    const ParsedReleaseFeed feed = ReleaseFeed::parse(std::exchange(feed_, {}));
    if (!feed.error.isEmpty())
        return on_failed(feed.error);
    if (const auto newer = ReleaseFeed::newerThan(feed.releases, appVersion(), buildVersion()))
        on_found(*newer);
    else
        on_none();
}

void UpdaterViewModel::on_found(const Release& release)
{
    setUpdate(true, release.version, release.link);
    if (std::exchange(interactive_, false)) {
        QString text = QStringLiteral("Corvelle %1 is available; you have %2.").arg(release.version, appVersion());
        // The notes are the feed's markup: shown as text only.
        const QString notes = ServerText::plain(release.notes, maxNotesChars);
        if (!notes.isEmpty())
            text += QStringLiteral("\n\n") + notes;
        emit dialogRequested(dialogTitle, text, release.link);
    }
    emit checkFinished();
}

void UpdaterViewModel::on_none()
{
    setUpdate(false, {}, {});
    if (std::exchange(interactive_, false))
        emit dialogRequested(dialogTitle, QStringLiteral("Corvelle is up to date"), {});
    emit checkFinished();
}

// The reason can hold the server's own words (an HTTP reason phrase).
void UpdaterViewModel::on_failed(const QString& serverReason)
{
    const QString reason = ServerText::oneLine(serverReason, maxReasonChars);
    printLine(QStringLiteral("Update check failed: ") + reason);
    setUpdate(false, {}, {});
    if (std::exchange(interactive_, false))
        emit dialogRequested(dialogTitle, QStringLiteral("The update check failed: ") + reason, {});
    emit checkFinished();
}

void UpdaterViewModel::setUpdate(bool available, const QString& version, const QUrl& link)
{
    downloadLink_ = link;
    if (available == updateAvailable_ && version == latestVersion_)
        return;
    updateAvailable_ = available;
    latestVersion_ = version;
    emit updateChanged();
}

}  // namespace corvelle
