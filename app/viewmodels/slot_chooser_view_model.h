// SPDX-License-Identifier: MIT
#pragma once

#include "viewmodels/slot_list_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

class DaemonConnector;

// What the slot chooser shows and what a key or a click in it means: the
// nine slots as the clipboard tab has them, and one answer per opening,
// a slot or a cancel.
class SlotChooserViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the slot chooser")
    Q_PROPERTY(corvelle::SlotListModel* slotModel READ slotModel CONSTANT)

public:
    explicit SlotChooserViewModel(DaemonConnector& connector, QObject* parent = nullptr);

    SlotListModel* slotModel() { return &slots_; }

    // Expects one answer from now on; any earlier one is spent.
    void open();

    // 1 to 9, on the main row or the keypad, chooses that slot; a modifier
    // alone waits for the key; any other key cancels.
    Q_INVOKABLE void pressKey(int key);
    Q_INVOKABLE void choose(int slotIndex);
    Q_INVOKABLE void cancel();

    // The slot a key stands for, or 0.
    static int slotForKey(int key);

signals:
    // At most one of the two per opening.
    void slotChosen(int slotIndex);
    void cancelled();

private:
    DaemonConnector& connector_;
    SlotListModel slots_;
    bool open_ = false;
};

}  // namespace corvelle
