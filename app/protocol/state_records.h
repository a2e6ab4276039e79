// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/any_codable.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace corvelle {

// Wire records of the daemon's state, as they arrive.
struct ClipboardSlotData {
    qint64 slot_index = 0;
    QString content;
    QString updated_at;
};

struct FileReferenceData {
    QString id;
    QString file_path;
    QString file_name;
    std::optional<qint64> file_size;
    std::optional<QString> file_type;
    bool is_image = false;
    std::optional<QString> thumbnail;  // Base64
    std::optional<QString> thumbnail_rev;  // the compact form's name for the thumbnail's version
    qint64 sort_order = 0;
    QString added_at;
};

struct StatePayload {
    QList<ClipboardSlotData> clipboard_slots;
    QList<FileReferenceData> file_references;

    // A missing required key or a value of the wrong kind fails the whole state.
    static std::optional<StatePayload> fromMap(const QVariantMap& payload);
    static std::optional<StatePayload> fromJson(const QJsonObject& payload);
};

// The application's slot. Lists compare by slotIndex and content only.
struct ClipboardSlot {
    int slotIndex = 0;
    QString content;
    QDateTime updatedAt;

    static ClipboardSlot from(const ClipboardSlotData& data);
};

// One staged file. Lists compare by id, filePath, whether a thumbnail is
// there and its revision.
struct FileReference {
    QString id;
    QString filePath;
    QString fileName;
    std::optional<qint64> fileSize;
    std::optional<QString> fileType;
    bool isImage = false;
    std::optional<QByteArray> thumbnailData;
    // Set in the compact state form: the version of the thumbnail the daemon
    // holds, which may not have been fetched yet (thumbnailData then empty).
    std::optional<QString> thumbnailRevision;
    int sortOrder = 0;
    QDateTime addedAt;

    static FileReference from(const FileReferenceData& data);
    // The image on disk, read anew on every call; null when the file is gone or no image.
    QImage fullImage() const;
};

bool sameSlots(const QList<ClipboardSlot>& a, const QList<ClipboardSlot>& b);
bool sameFiles(const QList<FileReference>& a, const QList<FileReference>& b);

// Internet date-time ("2024-05-01T10:20:30.123Z", an offset such as "+02:00"
// instead of Z, fraction optional); none for any other form.
std::optional<QDateTime> parseTimestamp(const QString& text);

// Standard alphabet with "=" padding only; none for any other character
// (line breaks included) or a malformed length.
std::optional<QByteArray> decodeBase64Strict(const QString& text);

}  // namespace corvelle

Q_DECLARE_METATYPE(corvelle::ClipboardSlot)
Q_DECLARE_METATYPE(corvelle::FileReference)
