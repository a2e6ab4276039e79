// SPDX-License-Identifier: MIT
#include "services/daemon_link/thumbnail_cache.h"

#include <QSet>

namespace corvelle {

QStringList ThumbnailCache::fill(QList<FileReference>& files)
{
    QStringList missing;
    QSet<QString> listed;
    listed.reserve(files.size());
    for (FileReference& file : files) {
        listed.insert(file.id);
        if (!file.thumbnailRevision || file.thumbnailData)
            continue;
        const auto held = entries_.constFind(file.id);
        if (held != entries_.constEnd() && held->revision == *file.thumbnailRevision)
            file.thumbnailData = held->bytes;
        else
            missing << file.id;
    }
    for (auto it = entries_.begin(); it != entries_.end();)
        it = listed.contains(it.key()) ? std::next(it) : entries_.erase(it);
    return missing;
}

QString ThumbnailCache::store(const QString& id, QByteArray bytes)
{
    QString revision = revisionOf(bytes);
    entries_.insert(id, Entry{revision, std::move(bytes)});
    return revision;
}

bool ThumbnailCache::holds(const QString& id, const QString& revision) const
{
    const auto held = entries_.constFind(id);
    return held != entries_.constEnd() && held->revision == revision;
}

QString ThumbnailCache::revisionOf(const QByteArray& bytes)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0'));
}

}  // namespace corvelle
