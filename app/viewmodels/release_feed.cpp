// SPDX-License-Identifier: MIT
#include "viewmodels/release_feed.h"

#include <QVersionNumber>
#include <QXmlStreamReader>

namespace corvelle::ReleaseFeed {

namespace {

// Negative, zero or positive as `a` is older than, as new as or newer than `b`.
int compare(const Release& a, const QString& version, const QString& build)
{
    if (const int byVersion = QVersionNumber::compare(QVersionNumber::fromString(a.version),
                                                      QVersionNumber::fromString(version)))
        return byVersion;
    return QVersionNumber::compare(QVersionNumber::fromString(a.build), QVersionNumber::fromString(build));
}

bool isVersionText(const QString& text)
{
    qsizetype suffix = 0;
    const QVersionNumber number = QVersionNumber::fromString(text, &suffix);
    return !number.isNull() && suffix == text.size();
}

// Only web links: a feed must not make the browser open a local file.
QUrl webLink(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) ? url : QUrl();
}

void readItem(QXmlStreamReader& reader, QList<Release>& releases)
{
    Release release;
    while (reader.readNextStartElement()) {
        const auto name = reader.name();
        if (name == QLatin1String("enclosure")) {
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                if (attribute.name() == QLatin1String("version"))
                    release.version = attribute.value().toString().trimmed();
                else if (attribute.name() == QLatin1String("build"))
                    release.build = attribute.value().toString().trimmed();
            }
            reader.skipCurrentElement();
        } else if (name == QLatin1String("link")) {
            release.link = webLink(reader.readElementText());
        } else if (name == QLatin1String("description")) {
            release.notes = reader.readElementText().trimmed();
        } else {
            reader.skipCurrentElement();
        }
    }
    if (isVersionText(release.version) && (release.build.isEmpty() || isVersionText(release.build)))
        releases.append(release);
}

}  // namespace

ParsedReleaseFeed parse(const QByteArray& xml)
{
    ParsedReleaseFeed feed;
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("rss")) {
        feed.error = reader.hasError() ? QStringLiteral("the update feed is not valid XML (%1)").arg(reader.errorString())
                                       : QStringLiteral("the update feed is not an RSS feed");
        return feed;
    }
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("channel")) {
            reader.skipCurrentElement();
            continue;
        }
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("item"))
                readItem(reader, feed.releases);
            else
                reader.skipCurrentElement();
        }
    }
    if (reader.hasError()) {
        feed.releases.clear();
        feed.error = QStringLiteral("the update feed is not valid XML (%1)").arg(reader.errorString());
    }
    return feed;
}

std::optional<Release> newerThan(const QList<Release>& releases, const QString& appVersion, const QString& buildVersion)
{
    std::optional<Release> newest;
    for (const Release& release : releases) {
        if (compare(release, appVersion, buildVersion) <= 0)
            continue;
        if (!newest || compare(release, newest->version, newest->build) > 0)
            newest = release;
    }
    return newest;
}

}  // namespace corvelle::ReleaseFeed
