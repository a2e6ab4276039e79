// SPDX-License-Identifier: MIT
#pragma once

#include "viewmodels/slot_chooser_view_model.h"

#include <QObject>
#include <QQuickWindow>
#include <QTimer>

#include <memory>

class QQmlApplicationEngine;

namespace corvelle {

class DaemonConnector;
class PanelPlacement;

// The slot chooser: a small window that takes the keyboard focus, reads one
// key and asks for the paste only once the focus has gone back to the
// application the user came from, so the paste lands there. Made the first
// time it is needed, then only shown and hidden.
class SlotChooserController : public QObject {
    Q_OBJECT
public:
    // How long the chooser waits for a key, as the digit stage does.
    static constexpr int answerWindowMs = 2000;
    // How long a chosen slot waits for the focus to leave the chooser; a
    // window system that never says so still gets its paste.
    static constexpr int focusReturnLimitMs = 500;

    SlotChooserController(QQmlApplicationEngine& engine, DaemonConnector& connector, QObject* parent = nullptr);
    ~SlotChooserController() override;

    // Shows the chooser centred on the screen with the pointer, focused;
    // `activationToken` is the desktop's, when the request came with one.
    void open(const QString& activationToken = {});

signals:
    void pasteRequested(int slotIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool createWindow();
    void placeOnPointerScreen();
    void onChosen(int slotIndex);
    void onActiveChanged();
    void finishPaste();

    QQmlApplicationEngine& engine_;
    SlotChooserViewModel viewModel_;
    std::unique_ptr<QQuickWindow> window_;
    std::unique_ptr<PanelPlacement> placement_;
    QTimer answerTimer_;
    QTimer focusReturnTimer_;
    int pendingSlot_ = 0;  // chosen, waiting for the focus to go back
};

}  // namespace corvelle
