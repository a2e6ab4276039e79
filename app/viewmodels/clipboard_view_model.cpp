// SPDX-License-Identifier: MIT
#include "viewmodels/clipboard_view_model.h"

#include "services/application/console.h"
#include "services/clipboard/content_classifier.h"
#include "services/clipboard/pasteboard.h"
#include "services/daemon_link/daemon_connector.h"

#include <QPointer>
#include <QTimer>

namespace corvelle {

ClipboardViewModel::ClipboardViewModel(QObject* parent) : ClipboardViewModel(DaemonConnector::shared(), parent) {}

ClipboardViewModel::ClipboardViewModel(DaemonConnector& connector, QObject* parent)
    : QObject(parent), connector_(connector)
{
    connect(&connector_, &DaemonConnector::clipboardSlotsChanged, this, &ClipboardViewModel::refreshSlots);
    refreshSlots();
}

void ClipboardViewModel::refreshSlots()
{
    slots_.update(connector_.clipboardSlots());
}

void ClipboardViewModel::setEditingContent(const QString& content)
{
    if (content == editingContent_)
        return;
    editingContent_ = content;
    emit editingContentChanged();
}

void ClipboardViewModel::setExpanded(int slotIndex)
{
    if (slotIndex == expandedSlotIndex_)
        return;
    expandedSlotIndex_ = slotIndex;
    emit expandedSlotIndexChanged();
}

void ClipboardViewModel::setEditing(int slotIndex, const QString& content)
{
    // The text first: a view that opens its editor on the index change
    // finds the text already in place.
    setEditingContent(content);
    if (slotIndex == editingSlotIndex_)
        return;
    editingSlotIndex_ = slotIndex;
    emit editingSlotIndexChanged();
}

void ClipboardViewModel::setFlashing(int slotIndex)
{
    if (slotIndex == flashingSlotIndex_)
        return;
    flashingSlotIndex_ = slotIndex;
    emit flashingSlotIndexChanged();
}

void ClipboardViewModel::toggleExpand(int slotIndex)
{
    setExpanded(expandedSlotIndex_ == slotIndex ? 0 : slotIndex);
}

void ClipboardViewModel::startEdit(int slotIndex)
{
    const ClipboardSlot* slot = slots_.slotAt(slotIndex);
    if (!slot)
        return;
    setEditing(slotIndex, slot->content);
    setExpanded(slotIndex);
}

void ClipboardViewModel::cancelEdit()
{
    setEditing(0, QString());
}

// The continuations below take no context object: the page, and this model
// with it, may be gone by the time the daemon answers (a tab switch), and
// they run on the main thread, where the connector resolves its requests.
void ClipboardViewModel::saveEdit()
{
    if (editingSlotIndex_ == 0)
        return;
    const int slotIndex = editingSlotIndex_;
    QPointer<ClipboardViewModel> self(this);
    // Sent as edited: blanks and line breaks are part of the text.
    connector_.sendCheckedRequest(QStringLiteral("clipboard.set_slot"),
                                  {{QStringLiteral("slot_index"), qint64(slotIndex)}, {QStringLiteral("content"), editingContent_}})
        .then([self, slotIndex] {
            if (self)
                self->finishSave(slotIndex);
        })
        .onFailed([self, slotIndex](const DaemonError& error) {
            printLine(QStringLiteral("Failed to save slot: ") + error.description());
            if (self)
                self->finishSave(slotIndex);
        });
}

void ClipboardViewModel::finishSave(int slotIndex)
{
    refreshSlots();
    // Another slot's editor, opened while this save was on its way, stays.
    if (editingSlotIndex_ == slotIndex)
        setEditing(0, QString());
    emit requestFinished();
}

void ClipboardViewModel::clearContent(int slotIndex)
{
    QPointer<ClipboardViewModel> self(this);
    connector_
        .sendCheckedRequest(QStringLiteral("clipboard.clear_slot"), {{QStringLiteral("slot_index"), qint64(slotIndex)}})
        .then([self] {
            if (self) {
                self->refreshSlots();
                emit self->requestFinished();
            }
        })
        .onFailed([self](const DaemonError& error) {
            printLine(QStringLiteral("Failed to clear slot: ") + error.description());
            if (self)
                emit self->requestFinished();
        });
}

void ClipboardViewModel::copyToPasteboard(int slotIndex)
{
    const ClipboardSlot* slot = slots_.slotAt(slotIndex);
    if (!slot)
        return;
    Pasteboard::clear();
    if (ContentClassifier::classify(slot->content).type == ContentType::apiKey)
        Pasteboard::writeSecretText(slot->content);
    else
        Pasteboard::writeText(slot->content);
    setFlashing(slotIndex);
    // A later copy moves the flash; this reset then leaves it alone.
    QTimer::singleShot(flashMs, this, [this, slotIndex] {
        if (flashingSlotIndex_ == slotIndex)
            setFlashing(0);
    });
}

}  // namespace corvelle
