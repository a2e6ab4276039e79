#include "viewmodels/clipboard_view_model.h"

#include "services/console.h"
#include "services/daemon_connector.h"
#include "services/pasteboard.h"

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

void ClipboardViewModel::saveEdit()
{
    if (editingSlotIndex_ == 0)
        return;
    // Sent as edited: blanks and line breaks are part of the text.
    connector_.setSlot(editingSlotIndex_, editingContent_)
        .then(this, [this] {
            refreshSlots();
            setEditing(0, QString());
            emit requestFinished();
        })
        .onFailed(this, [this](const DaemonError& error) {
            printLine(QStringLiteral("Failed to save slot: ") + error.description());
            setEditing(0, QString());
            emit requestFinished();
        });
}

void ClipboardViewModel::clearContent(int slotIndex)
{
    connector_.clearSlot(slotIndex)
        .then(this, [this] {
            refreshSlots();
            emit requestFinished();
        })
        .onFailed(this, [this](const DaemonError& error) {
            printLine(QStringLiteral("Failed to clear slot: ") + error.description());
            emit requestFinished();
        });
}

void ClipboardViewModel::copyToPasteboard(int slotIndex)
{
    const ClipboardSlot* slot = slots_.slotAt(slotIndex);
    if (!slot)
        return;
    Pasteboard::clear();
    Pasteboard::writeText(slot->content);
    setFlashing(slotIndex);
    // A later copy moves the flash; this reset then leaves it alone.
    QTimer::singleShot(flashMs, this, [this, slotIndex] {
        if (flashingSlotIndex_ == slotIndex)
            setFlashing(0);
    });
}

}  // namespace corvelle
