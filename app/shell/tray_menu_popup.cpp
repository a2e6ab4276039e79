// SPDX-License-Identifier: MIT
#include "shell/tray_menu_popup.h"

#include "shell/qml_window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QScreen>

namespace corvelle {

namespace {

const QUrl menuUrl(QStringLiteral("qrc:/Corvelle/TrayMenu.qml"));

}  // namespace

TrayMenuPopup::TrayMenuPopup(QQmlEngine& engine, QStringList entries, QObject* parent)
    : QObject(parent), engine_(engine), entries_(std::move(entries))
{
}

TrayMenuPopup::~TrayMenuPopup() = default;

void TrayMenuPopup::open(QPoint globalPosition)
{
    if (!window_ && !createWindow())
        return;
    setCurrentIndex(-1);
    // Opened at the tray, which sits at an edge: it opens towards the
    // inside of the screen.
    QRect frame(globalPosition, window_->size());
    if (QScreen* screen = QGuiApplication::screenAt(globalPosition)) {
        const QRect room = screen->geometry();
        if (frame.right() > room.right())
            frame.moveRight(globalPosition.x());
        if (frame.bottom() > room.bottom())
            frame.moveBottom(globalPosition.y());
        frame.moveLeft(std::max(frame.left(), room.left()));
        frame.moveTop(std::max(frame.top(), room.top()));
    }
    window_->setPosition(frame.topLeft());
    window_->show();
    window_->requestActivate();
    // A window manager does not give a pop-up the focus: it takes the keys
    // and the pointer itself until it closes, as a menu does.
    window_->setKeyboardGrabEnabled(true);
    window_->setMouseGrabEnabled(true);
}

bool TrayMenuPopup::selectable(int index) const
{
    return index >= 0 && index < entries_.size() && !entries_.at(index).isEmpty();
}

void TrayMenuPopup::moveDown()
{
    for (int index = currentIndex_ + 1; index < entries_.size(); ++index) {
        if (selectable(index)) {
            setCurrentIndex(index);
            return;
        }
    }
}

void TrayMenuPopup::moveUp()
{
    const int from = currentIndex_ < 0 ? int(entries_.size()) : currentIndex_;
    for (int index = from - 1; index >= 0; --index) {
        if (selectable(index)) {
            setCurrentIndex(index);
            return;
        }
    }
}

void TrayMenuPopup::setCurrentIndex(int index)
{
    if (!selectable(index))
        index = -1;
    if (index == currentIndex_)
        return;
    currentIndex_ = index;
    emit currentIndexChanged();
}

void TrayMenuPopup::activate(int index)
{
    if (index < 0)
        index = currentIndex_;
    if (!selectable(index))
        return;
    close();
    emit activated(index);
}

void TrayMenuPopup::close()
{
    if (!window_)
        return;
    window_->setKeyboardGrabEnabled(false);
    window_->setMouseGrabEnabled(false);
    window_->hide();
}

bool TrayMenuPopup::createWindow()
{
    QQuickWindow* window = createQmlWindow(engine_, menuUrl, {{QStringLiteral("menu"), QVariant::fromValue(this)}},
                                           QStringLiteral("Failed to create the tray menu: "));
    if (!window)
        return false;
    // A pop-up: the window system keeps it above all and gives it the
    // pointer and keys until it closes.
    window->setFlags(Qt::Popup | Qt::FramelessWindowHint);
    window->installEventFilter(this);
    connect(window, &QWindow::activeChanged, this, [this] {
        if (window_ && !window_->isActive())
            close();
    });
    window_.reset(window);
    return true;
}

bool TrayMenuPopup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_.get())
        return false;
    if (event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Down:
            moveDown();
            return true;
        case Qt::Key_Up:
            moveUp();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            activate();
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            return false;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // While open the pop-up has the pointer: a press anywhere else
        // arrives here, outside the window, and dismisses it.
        const QPointF at = static_cast<QMouseEvent*>(event)->position();
        if (!QRectF(QPointF(), window_->size()).contains(at)) {
            close();
            return true;
        }
    }
    return false;
}

}  // namespace corvelle
