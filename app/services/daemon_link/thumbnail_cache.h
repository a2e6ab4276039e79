// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/state_records.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace corvelle {

// Thumbnails of the compact state form, kept by file id under the revision
// their bytes hash to, so a state that lists the same revision again needs
// no fetch and a changed one is never shown with old bytes.
class ThumbnailCache {
public:
    // Gives every listed file the thumbnail held at its listed revision and
    // forgets files no longer listed. Returns the ids whose listed revision
    // is not held, in list order (newest first).
    QStringList fill(QList<FileReference>& files);
    // Keeps fetched bytes; returns the revision they are kept under.
    QString store(const QString& id, QByteArray bytes);
    bool holds(const QString& id, const QString& revision) const;
    void clear() { entries_.clear(); }

    // 16 hex digits of the 64-bit FNV-1a hash, as the daemon names a version.
    static QString revisionOf(const QByteArray& bytes);

private:
    struct Entry {
        QString revision;
        QByteArray bytes;
    };
    QHash<QString, Entry> entries_;
};

}  // namespace corvelle
