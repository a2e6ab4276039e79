// SPDX-License-Identifier: MIT
#include "shell/slot_chooser_controller.h"

#include "services/platform/platform_backends.h"
#include "shell/qml_window.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QScreen>

namespace corvelle {

namespace {

const QUrl chooserUrl(QStringLiteral("qrc:/Corvelle/SlotChooser.qml"));

}  // namespace

SlotChooserController::SlotChooserController(QQmlApplicationEngine& engine, DaemonConnector& connector,
                                             QObject* parent)
    : QObject(parent), engine_(engine), viewModel_(connector), placement_(PlatformBackends::current().createPanelPlacement(QStringLiteral("Choose a Slot"), true))
{
    answerTimer_.setSingleShot(true);
    answerTimer_.setInterval(answerWindowMs);
    connect(&answerTimer_, &QTimer::timeout, &viewModel_, &SlotChooserViewModel::cancel);
    focusReturnTimer_.setSingleShot(true);
    focusReturnTimer_.setInterval(focusReturnLimitMs);
    connect(&focusReturnTimer_, &QTimer::timeout, this, &SlotChooserController::finishPaste);
    connect(&viewModel_, &SlotChooserViewModel::slotChosen, this, &SlotChooserController::onChosen);
    connect(&viewModel_, &SlotChooserViewModel::cancelled, this, [this] {
        answerTimer_.stop();
        if (window_)
            window_->hide();
    });
}

SlotChooserController::~SlotChooserController()
{
    if (window_)
        window_->removeEventFilter(this);
}

void SlotChooserController::open(const QString& activationToken)
{
    // The last choice is still on its way to the application it belongs to.
    if (pendingSlot_)
        return;
    if (!window_ && !createWindow())
        return;
    viewModel_.open();
    if (!window_->isVisible()) {
        placeOnPointerScreen();
        placement_->applyBeforeShow(*window_);
    }
    placement_->applyActivationToken(*window_, activationToken);
    window_->show();
    window_->raise();
    window_->requestActivate();
    answerTimer_.start();  // a second chord starts the wait again
}

bool SlotChooserController::createWindow()
{
    QQuickWindow* window =
        createQmlWindow(engine_, chooserUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel_)}},
                        QStringLiteral("Failed to create the slot chooser: "));
    if (!window)
        return false;
    // Frameless and out of the taskbar: it is there for one key.
    window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->installEventFilter(this);
    connect(window, &QWindow::activeChanged, this, &SlotChooserController::onActiveChanged);
    window_.reset(window);
    return true;
}

void SlotChooserController::placeOnPointerScreen()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(QPoint(), window_->size());
    frame.moveCenter(screen->availableGeometry().center());
    window_->setPosition(frame.topLeft());
}

void SlotChooserController::onChosen(int slotIndex)
{
    answerTimer_.stop();
    pendingSlot_ = slotIndex;
    const bool hadFocus = window_->isActive();
    window_->hide();
    // Typed now, Ctrl+V would reach the chooser, or nothing at all.
    if (hadFocus && window_->isActive())
        focusReturnTimer_.start();
    else
        finishPaste();
}

void SlotChooserController::onActiveChanged()
{
    if (window_->isActive())
        return;
    if (pendingSlot_) {
        finishPaste();
        return;
    }
    // The user went to another window while it waited for a key.
    if (window_->isVisible())
        viewModel_.cancel();
}

void SlotChooserController::finishPaste()
{
    focusReturnTimer_.stop();
    const int slot = pendingSlot_;
    pendingSlot_ = 0;
    if (slot)
        emit pasteRequested(slot);
}

bool SlotChooserController::eventFilter(QObject* watched, QEvent* event)
{
    // Closed by the window manager: a cancel, and the window is kept.
    if (watched == window_.get() && event->type() == QEvent::Close) {
        event->ignore();
        viewModel_.cancel();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace corvelle
