// SPDX-License-Identifier: MIT
#include "protocol/state_records.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace corvelle {

namespace {

// Strict readers of one member each: a wrong kind makes the whole record
// fail. They read the JSON as it was parsed: a state holds thousands of
// members, and turning them into variants first doubled its cost.
class MemberReader {
public:
    explicit MemberReader(const QJsonObject& o) : o_(o) {}
    bool ok() const { return ok_; }

    QString string(QStringView key)
    {
        const QJsonValue v = o_.value(key);
        if (!v.isString())
            ok_ = false;
        return v.toString();
    }
    // Absent and null both mean none.
    std::optional<QString> optionalString(QStringView key)
    {
        if (absent(key))
            return std::nullopt;
        return string(key);
    }
    qint64 integer(QStringView key)
    {
        const QJsonValue v = o_.value(key);
        if (v.isDouble()) {
            // 3.0 still names the integer 3; 3.5 names none.
            const QVariant exact = v.toVariant();
            if (exact.typeId() == QMetaType::LongLong)
                return exact.toLongLong();
            const double d = v.toDouble();
            if (std::trunc(d) == d && std::abs(d) < 9.2e18)
                return static_cast<qint64>(d);
        }
        ok_ = false;
        return 0;
    }
    std::optional<qint64> optionalInteger(QStringView key)
    {
        if (absent(key))
            return std::nullopt;
        return integer(key);
    }
    bool boolean(QStringView key)
    {
        const QJsonValue v = o_.value(key);
        if (!v.isBool())
            ok_ = false;
        return v.toBool();
    }
    QJsonArray list(QStringView key)
    {
        const QJsonValue v = o_.value(key);
        if (!v.isArray())
            ok_ = false;
        return v.toArray();
    }

private:
    bool absent(QStringView key) const
    {
        const QJsonValue v = o_.value(key);
        return v.isUndefined() || v.isNull();
    }

    const QJsonObject& o_;
    bool ok_ = true;
};

template <class Record, class Read>
std::optional<QList<Record>> records(const QJsonArray& list, Read read)
{
    QList<Record> out;
    out.reserve(list.size());
    for (const QJsonValue& element : list) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject object = element.toObject();
        MemberReader r(object);
        Record record = read(r);
        if (!r.ok())
            return std::nullopt;
        out.append(std::move(record));
    }
    return out;
}

}  // namespace

std::optional<StatePayload> StatePayload::fromMap(const QVariantMap& payload)
{
    return fromJson(QJsonObject::fromVariantMap(payload));
}

std::optional<StatePayload> StatePayload::fromJson(const QJsonObject& payload)
{
    MemberReader top(payload);
    const QJsonArray slotList = top.list(QStringLiteral("clipboard_slots"));
    const QJsonArray files = top.list(QStringLiteral("file_references"));
    if (!top.ok())
        return std::nullopt;

    auto slotRecords = records<ClipboardSlotData>(slotList, [](MemberReader& r) {
        ClipboardSlotData d;
        d.slot_index = r.integer(QStringLiteral("slot_index"));
        d.content = r.string(QStringLiteral("content"));
        d.updated_at = r.string(QStringLiteral("updated_at"));
        return d;
    });
    auto fileRecords = records<FileReferenceData>(files, [](MemberReader& r) {
        FileReferenceData d;
        d.id = r.string(QStringLiteral("id"));
        d.file_path = r.string(QStringLiteral("file_path"));
        d.file_name = r.string(QStringLiteral("file_name"));
        d.file_size = r.optionalInteger(QStringLiteral("file_size"));
        d.file_type = r.optionalString(QStringLiteral("file_type"));
        d.is_image = r.boolean(QStringLiteral("is_image"));
        d.thumbnail = r.optionalString(QStringLiteral("thumbnail"));
        d.thumbnail_rev = r.optionalString(QStringLiteral("thumbnail_rev"));
        d.sort_order = r.integer(QStringLiteral("sort_order"));
        d.added_at = r.string(QStringLiteral("added_at"));
        return d;
    });
    if (!slotRecords || !fileRecords)
        return std::nullopt;
    return StatePayload{std::move(*slotRecords), std::move(*fileRecords)};
}

ClipboardSlot ClipboardSlot::from(const ClipboardSlotData& data)
{
    return {static_cast<int>(data.slot_index), data.content,
            parseTimestamp(data.updated_at).value_or(QDateTime::currentDateTimeUtc())};
}

FileReference FileReference::from(const FileReferenceData& data)
{
    FileReference f;
    f.id = data.id;
    f.filePath = data.file_path;
    f.fileName = data.file_name;
    f.fileSize = data.file_size;
    f.fileType = data.file_type;
    f.isImage = data.is_image;
    if (data.thumbnail)
        f.thumbnailData = decodeBase64Strict(*data.thumbnail);
    f.thumbnailRevision = data.thumbnail_rev;
    f.sortOrder = static_cast<int>(data.sort_order);
    f.addedAt = parseTimestamp(data.added_at).value_or(QDateTime::currentDateTimeUtc());
    return f;
}

QImage FileReference::fullImage() const
{
    if (!isImage || !QFileInfo::exists(filePath))
        return {};
    return QImage(filePath);
}

bool sameSlots(const QList<ClipboardSlot>& a, const QList<ClipboardSlot>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].slotIndex != b[i].slotIndex || a[i].content != b[i].content)
            return false;
    return true;
}

bool sameFiles(const QList<FileReference>& a, const QList<FileReference>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].filePath != b[i].filePath ||
            a[i].thumbnailData.has_value() != b[i].thumbnailData.has_value() ||
            a[i].thumbnailRevision != b[i].thumbnailRevision)
            return false;
    return true;
}

std::optional<QDateTime> parseTimestamp(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QString fraction = (m.captured(7) + QStringLiteral("000")).left(3);
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), fraction.toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (m.captured(8).isEmpty()) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 60 + minutes) * 60 * (m.captured(9) == u"-" ? -1 : 1);
    }
    // The instant is the clock reading less its offset from UTC.
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offset);
}

std::optional<QByteArray> decodeBase64Strict(const QString& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    const qsizetype padding = text.endsWith(u"==") ? 2 : text.endsWith(u'=') ? 1 : 0;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const char16_t c = text[i].unicode();
        const bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '/';
        if (!inAlphabet)
            return std::nullopt;
    }
    return QByteArray::fromBase64(text.toLatin1());
}

}  // namespace corvelle
