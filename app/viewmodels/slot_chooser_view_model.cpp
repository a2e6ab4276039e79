// SPDX-License-Identifier: MIT
#include "viewmodels/slot_chooser_view_model.h"

#include "services/daemon_link/daemon_connector.h"

namespace corvelle {

SlotChooserViewModel::SlotChooserViewModel(DaemonConnector& connector, QObject* parent)
    : QObject(parent), connector_(connector)
{
    connect(&connector_, &DaemonConnector::clipboardSlotsChanged, this,
            [this] { slots_.update(connector_.clipboardSlots()); });
    slots_.update(connector_.clipboardSlots());
}

void SlotChooserViewModel::open()
{
    open_ = true;
}

int SlotChooserViewModel::slotForKey(int key)
{
    // The keypad's digits arrive as the same keys, with the keypad modifier.
    return key >= Qt::Key_1 && key <= Qt::Key_9 ? key - Qt::Key_0 : 0;
}

void SlotChooserViewModel::pressKey(int key)
{
    switch (key) {
    // Still held from the chord, or on the way to a digit.
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta: case Qt::Key_AltGr:
    case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock: case Qt::Key_NumLock:
        return;
    default:
        break;
    }
    if (const int slot = slotForKey(key))
        choose(slot);
    else
        cancel();
}

void SlotChooserViewModel::choose(int slotIndex)
{
    if (!open_ || slotIndex < 1 || slotIndex > 9)
        return;
    open_ = false;
    emit slotChosen(slotIndex);
}

void SlotChooserViewModel::cancel()
{
    if (!open_)
        return;
    open_ = false;
    emit cancelled();
}

}  // namespace corvelle
