// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QSet>
#include <QString>

#include <optional>

namespace corvelle {

// The folder of pasted and downloaded images: <data>/Corvelle/Pasted, kept
// private. Files here are referred to by staged entries, so they outlive the
// application; a name already taken is never overwritten.
class PastedImageStore {
public:
    explicit PastedImageStore(QString folder);
    // <data>/Corvelle/Pasted, or none when the data folder is unknown.
    static std::optional<PastedImageStore> standard();

    // "Pasted Image 2024-05-01T10-20-30Z" for that moment (UTC, whole seconds).
    static QString baseName(const QDateTime& when);

    struct Saved {
        QString path;   // set on success
        QString error;  // set on failure
    };
    // Writes the image as PNG under a fresh name: the base name, else the base
    // name with " (2)", " (3)" ... The file is created exclusively, so two
    // pastes in one second, even from two processes, keep two files.
    Saved save(const QImage& image, const QDateTime& when = QDateTime::currentDateTimeUtc()) const;

    // Deletes the regular files of the folder that no staged entry refers to
    // and that were last written more than the margin before `startedAt`: an
    // image that another of our processes is staging right now, or that a
    // daemon's list does not show yet, is kept. Returns how many were deleted.
    int removeUnreferenced(const QSet<QString>& referencedPaths, const QDateTime& startedAt) const;

    static constexpr qint64 removalMarginSeconds = 60 * 60;

private:
    QString folder_;
};

}  // namespace corvelle
