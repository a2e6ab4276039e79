// SPDX-License-Identifier: MIT
#pragma once

#include "viewmodels/slot_list_model.h"

#include <QFuture>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

class DaemonConnector;

// The clipboard tab's interaction state: which slot is expanded, which is
// edited and with what text, which one flashes after a copy; and the row
// actions. Slot numbers are 1 to 9; 0 means none.
class ClipboardViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvelle::SlotListModel* slotModel READ slotModel CONSTANT)
    Q_PROPERTY(int expandedSlotIndex READ expandedSlotIndex NOTIFY expandedSlotIndexChanged)
    Q_PROPERTY(int editingSlotIndex READ editingSlotIndex NOTIFY editingSlotIndexChanged)
    Q_PROPERTY(QString editingContent READ editingContent WRITE setEditingContent NOTIFY editingContentChanged)
    Q_PROPERTY(int flashingSlotIndex READ flashingSlotIndex NOTIFY flashingSlotIndexChanged)

public:
    static constexpr int flashMs = 300;

    // The shared connector unless one is given.
    explicit ClipboardViewModel(QObject* parent = nullptr);
    ClipboardViewModel(DaemonConnector& connector, QObject* parent = nullptr);

    SlotListModel* slotModel() { return &slots_; }
    int expandedSlotIndex() const { return expandedSlotIndex_; }
    int editingSlotIndex() const { return editingSlotIndex_; }
    const QString& editingContent() const { return editingContent_; }
    void setEditingContent(const QString& content);
    int flashingSlotIndex() const { return flashingSlotIndex_; }

    Q_INVOKABLE void refreshSlots();
    Q_INVOKABLE void toggleExpand(int slotIndex);
    Q_INVOKABLE void startEdit(int slotIndex);
    Q_INVOKABLE void cancelEdit();
    // Both send a request and return at once; the outcome arrives later.
    Q_INVOKABLE void saveEdit();
    Q_INVOKABLE void clearContent(int slotIndex);
    Q_INVOKABLE void copyToPasteboard(int slotIndex);

signals:
    void expandedSlotIndexChanged();
    void editingSlotIndexChanged();
    void editingContentChanged();
    void flashingSlotIndexChanged();
    // After a save or clear has been answered or has failed (for tests).
    void requestFinished();

private:
    void finishSave(int slotIndex);
    void setExpanded(int slotIndex);
    void setEditing(int slotIndex, const QString& content);
    void setFlashing(int slotIndex);

    DaemonConnector& connector_;
    SlotListModel slots_;
    int expandedSlotIndex_ = 0;
    int editingSlotIndex_ = 0;
    QString editingContent_;
    int flashingSlotIndex_ = 0;
};

}  // namespace corvelle
