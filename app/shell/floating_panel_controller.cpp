// SPDX-License-Identifier: MIT
#include "shell/floating_panel_controller.h"

#include "services/application/console.h"
#include "services/platform/platform_backends.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>

namespace corvelle {

namespace {

const QUrl panelUrl(QStringLiteral("qrc:/Corvelle/Panel.qml"));
constexpr int saveDelayMs = 300;

}  // namespace

FloatingPanelController::FloatingPanelController(QQmlApplicationEngine& engine, QObject* parent)
    : QObject(parent), engine_(engine), placement_(PlatformBackends::current().createPanelPlacement())
{
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(saveDelayMs);
    connect(&saveTimer_, &QTimer::timeout, this, &FloatingPanelController::saveFrame);
}

FloatingPanelController::~FloatingPanelController()
{
    if (panel_)
        panel_->removeEventFilter(this);
}

bool FloatingPanelController::isPanelVisible() const
{
    // A panel the window manager minimised is out of sight, and it has no
    // taskbar entry to bring it back: a toggle must show it, not hide it.
    return panel_ && panel_->isVisible() && !(panel_->windowStates() & Qt::WindowMinimized);
}

void FloatingPanelController::togglePanel()
{
    if (isPanelVisible())
        hidePanel();
    else
        showPanel();
}

void FloatingPanelController::showPanel()
{
    if (!panel_)
        createAndShowPanel();
    else
        bringToFront();
}

void FloatingPanelController::hidePanel()
{
    if (!panel_ || !panel_->isVisible())
        return;
    saveFrame();
    shownFrame_ = panel_->geometry();
    panel_->hide();
}

void FloatingPanelController::createAndShowPanel()
{
    QQmlComponent component(&engine_, panelUrl);
    QObject* root = component.create();
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        printLine(QStringLiteral("Failed to create the panel: ") + component.errorString().trimmed());
        delete root;
        return;
    }
    window->setTitle(QStringLiteral("Corvelle"));
    // A utility window that stays on top; the desktop-wide states are set
    // before every show (see bringToFront).
    window->setFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                     | Qt::CustomizeWindowHint);
    window->setMinimumSize(minimumSize);
    window->setMaximumSize(maximumSize);
    window->setGeometry(initialFrame());
    // Shown without taking the focus from the application the user works in;
    // a click still focuses it, so its text fields can be typed into.
    window->setProperty("_q_showWithoutActivating", true);
    window->installEventFilter(this);
    panel_.reset(window);
    emit panelCreated(window);
    bringToFront();
}

void FloatingPanelController::bringToFront()
{
    if (!panel_->isVisible()) {
        // Shown again where the user left it. A window manager that puts a
        // withdrawn window back on the root where its frame was (Mutter does)
        // moves it up by the title bar's height while it is hidden; shown
        // from there, it would creep up on every show.
        if (shownFrame_.isValid())
            panel_->setGeometry(shownFrame_);
        placement_->applyBeforeShow(*panel_);
    }
    if (panel_->windowStates() & Qt::WindowMinimized)
        panel_->setWindowStates(panel_->windowStates() & ~Qt::WindowMinimized);
    panel_->show();
    panel_->raise();
}

QRect FloatingPanelController::initialFrame() const
{
    const QRect saved = QSettings().value(QString::fromLatin1(frameKey)).toRect();
    if (saved.isValid()) {
        const QSize size = saved.size().expandedTo(minimumSize).boundedTo(maximumSize);
        const QRect frame(saved.topLeft(), size);
        for (const QScreen* screen : QGuiApplication::screens())
            if (screen->availableGeometry().intersects(frame))
                return frame;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect frame(QPoint(), initialSize);
    if (screen)
        frame.moveCenter(screen->availableGeometry().center());
    return frame;
}

void FloatingPanelController::saveFrame()
{
    saveTimer_.stop();
    if (panel_ && panel_->isVisible())
        QSettings().setValue(QString::fromLatin1(frameKey), panel_->geometry());
}

bool FloatingPanelController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == panel_.get()) {
        switch (event->type()) {
        case QEvent::Close:
            // The close button only hides: the panel and its state live on.
            event->ignore();
            hidePanel();
            return true;
        case QEvent::Move:
        case QEvent::Resize:
            if (panel_->isVisible())
                saveTimer_.start();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace corvelle
