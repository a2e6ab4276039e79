// SPDX-License-Identifier: MIT
#include "viewmodels/slot_list_model.h"

#include "viewmodels/symbol_icons.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace corvelle {

namespace {

constexpr qsizetype shownKeyCharacters = 4;
constexpr qsizetype maxBullets = 20;
const QChar bullet(0x2022);

// Where the first `count` grapheme clusters of `text` end, and how many
// clusters there are at most up to `limit` more after that.
struct GraphemeCount {
    qsizetype endOfFirst = 0;
    qsizetype total = 0;
};

GraphemeCount countGraphemes(const QString& text, qsizetype first, qsizetype limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    GraphemeCount count;
    while (count.total < first + limit && finder.toNextBoundary() != -1) {
        ++count.total;
        if (count.total == first)
            count.endOfFirst = finder.position();
    }
    if (count.total < first)
        count.endOfFirst = text.size();
    return count;
}

}  // namespace

QString SlotListModel::maskedContent(const QString& content)
{
    const GraphemeCount count = countGraphemes(content, shownKeyCharacters, maxBullets);
    const qsizetype shown = std::min<qsizetype>(count.total, shownKeyCharacters);
    return content.left(count.endOfFirst) + QString(std::min(count.total - shown, maxBullets), bullet);
}

QString SlotListModel::preview(const QString& content, qsizetype length)
{
    if (content.size() <= length)
        return content;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, content);
    finder.setPosition(length);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    return content.left(finder.position());
}

QString SlotListModel::firstLine(const QString& content)
{
    for (const QStringView line : QStringView(content).split(QLatin1Char('\n'))) {
        if (const QStringView trimmed = line.trimmed(); !trimmed.isEmpty())
            return trimmed.toString();
    }
    return QString();
}

SlotListModel::Row SlotListModel::makeRow(const ClipboardSlot& slot)
{
    Row row{slot, {}, {}, {}, {}};
    if (slot.content.isEmpty())
        return row;
    row.classification = ContentClassifier::classify(slot.content);
    row.preview = preview(slot.content);
    row.firstLine = firstLine(row.preview);
    if (row.classification.type == ContentType::apiKey)
        row.masked = maskedContent(slot.content);
    return row;
}

int SlotListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant SlotListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row& row = rows_[index.row()];
    const ContentType type = row.classification.type;
    switch (role) {
    case SlotIndexRole: return row.slot.slotIndex;
    case ContentRole: return row.slot.content;
    case HasTextRole: return !row.slot.content.isEmpty();
    case PreviewRole: return row.preview;
    case TypeRole: return rawValue(type);
    case TypeLabelRole: return badgeLabel(type);
    case TypeIconRole: return SymbolIcons::icon(badgeSymbol(type));
    case CaptionRole:
        return type != ContentType::text && row.classification.metadata ? *row.classification.metadata : QString();
    case IsSensitiveRole: return !row.slot.content.isEmpty() && type == ContentType::apiKey;
    case MaskedContentRole: return row.masked;
    case FirstLineRole: return row.firstLine;
    default: return {};
    }
}

QHash<int, QByteArray> SlotListModel::roleNames() const
{
    return {
        {SlotIndexRole, "slotIndex"},   {ContentRole, "content"},     {HasTextRole, "hasText"},
        {PreviewRole, "preview"},       {TypeRole, "contentType"},    {TypeLabelRole, "typeLabel"},
        {TypeIconRole, "typeIcon"},     {CaptionRole, "caption"},     {IsSensitiveRole, "isSensitive"},
        {MaskedContentRole, "maskedContent"}, {FirstLineRole, "firstLine"},
    };
}

const ClipboardSlot* SlotListModel::slotAt(int slotIndex) const
{
    for (const Row& row : rows_)
        if (row.slot.slotIndex == slotIndex)
            return &row.slot;
    return nullptr;
}

void SlotListModel::update(const QList<ClipboardSlot>& slotList)
{
    const bool sameRows = slotList.size() == rows_.size()
        && std::equal(slotList.begin(), slotList.end(), rows_.begin(),
                      [](const ClipboardSlot& slot, const Row& row) { return slot.slotIndex == row.slot.slotIndex; });
    if (!sameRows) {
        beginResetModel();
        rows_.clear();
        for (const ClipboardSlot& slot : slotList)
            rows_.append(makeRow(slot));
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < slotList.size(); ++i) {
        if (slotList[i].content == rows_[i].slot.content) {
            rows_[i].slot = slotList[i];  // only the time may differ; nothing shown changes
            continue;
        }
        rows_[i] = makeRow(slotList[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

}  // namespace corvelle
