// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace corvelle {

// One release of the release feed: an RSS 2.0 item whose enclosure carries
// the build number ("build") and the display version ("version").
struct Release {
    QString version;
    QString build;
    QUrl link;
    QString notes;
};

struct ParsedReleaseFeed {
    QList<Release> releases;
    QString error;  // empty when the feed was read
};

namespace ReleaseFeed {

ParsedReleaseFeed parse(const QByteArray& xml);

// The newest release later than the running one, by display version and
// then by build number; nothing when the running one is the newest.
std::optional<Release> newerThan(const QList<Release>& releases, const QString& appVersion, const QString& buildVersion);

}  // namespace ReleaseFeed

}  // namespace corvelle
