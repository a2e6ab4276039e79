// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/state_records.h"
#include "services/clipboard/content_classifier.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

// The nine slots as rows for the clipboard tab, kept in step with the
// daemon's list by slot number: a changed slot changes only its own row.
// Everything a row shows that takes work (its type, its masked form, a
// preview of a long text) is worked out once per change of its text, not on
// every drawing.
class SlotListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the clipboard view model")

public:
    enum Role {
        SlotIndexRole = Qt::UserRole + 1,
        ContentRole,
        HasTextRole,
        PreviewRole,
        TypeRole,
        TypeLabelRole,
        TypeIconRole,
        CaptionRole,
        IsSensitiveRole,
        MaskedContentRole,
        FirstLineRole,
    };
    Q_ENUM(Role)

    // Shown while a row is collapsed: three lines of the widest panel never
    // hold more, and laying out 100 KB for three lines costs frames.
    static constexpr qsizetype previewLength = 2000;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void update(const QList<ClipboardSlot>& slotList);
    const ClipboardSlot* slotAt(int slotIndex) const;

    // First min(n, 4) characters, then min(n - 4, 20) bullets; characters
    // as a person counts them (grapheme clusters).
    static QString maskedContent(const QString& content);
    // The text cut at a character boundary to at most `length` code units.
    static QString preview(const QString& content, qsizetype length = previewLength);
    // The first line that holds more than blanks, trimmed: what one row of
    // the slot chooser has room for.
    static QString firstLine(const QString& content);

private:
    struct Row {
        ClipboardSlot slot;
        ContentClassification classification;
        QString preview;
        QString masked;
        QString firstLine;
    };
    static Row makeRow(const ClipboardSlot& slot);

    QList<Row> rows_;
};

}  // namespace corvelle
