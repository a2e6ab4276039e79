// SPDX-License-Identifier: MIT
#include "shell/platform/tray_host.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace corvelle {

namespace {

QPlatformNativeInterface* platformInterface()
{
    return QGuiApplication::platformNativeInterface();
}

// The window of the tray that owns the screen's tray selection; 0 when none.
quintptr trayWindow()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !platformInterface())
        return 0;
    return quintptr(platformInterface()->nativeResourceForScreen(QByteArrayLiteral("traywindow"), screen));
}

xcb_connection_t* xcbConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Whether the window got a visual with an alpha channel: Qt gives an icon
// window the one the tray asks for.
bool hasAlphaVisual(WId window)
{
    xcb_connection_t* connection = xcbConnection();
    if (!connection)
        return false;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, xcb_window_t(window)), nullptr);
    const bool alpha = geometry && geometry->depth == 32;
    std::free(geometry);
    return alpha;
}

// Without an alpha channel the tray's own background shows through only
// when the window inherits it from its parent.
void inheritParentBackground(WId window)
{
    if (xcb_connection_t* connection = xcbConnection()) {
        const quint32 parentRelative = XCB_BACK_PIXMAP_PARENT_RELATIVE;
        xcb_change_window_attributes(connection, xcb_window_t(window), XCB_CW_BACK_PIXMAP, &parentRelative);
        xcb_flush(connection);
    }
}

// The icon's own small window, which the tray reparents into its panel
// (the XEmbed system tray protocol). Qt's X11 platform knows such a window
// by its object name: it gives it the tray's visual and maps it only once
// the tray has embedded it.
class TrayIconWindow final : public QRasterWindow {
public:
    TrayIconWindow(const QIcon& icon, const QString& title, TrayHost& host) : icon_(icon), host_(host)
    {
        setObjectName(QStringLiteral("QSystemTrayIconSysWindow"));
        setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
        setTitle(title);
        // The size most trays give; a tray that sizes its icons by what they
        // ask for reads the minimum, and without one makes the icon 1 px wide.
        const QSize standard(22, 22);
        setMinimumSize(standard);
        resize(standard);
    }

    // Qt asks the tray to embed a window of this name as it creates it, and
    // maps it once the tray has.
    void dock()
    {
        create();
        alpha_ = hasAlphaVisual(winId());
        if (!alpha_)
            inheritParentBackground(winId());
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QRect area(QPoint(0, 0), size());
        QPainter painter(this);
        if (alpha_) {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(area, Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            // The tray's background, as the server painted it under the
            // embedded window, kept before our first paint covers it.
            if (background_.isNull() && screen())
                background_ = screen()->grabWindow(winId(), 0, 0, area.width(), area.height());
            painter.drawPixmap(QPoint(0, 0), background_);
        }
        icon_.paint(&painter, area);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        background_ = QPixmap();
        QRasterWindow::resizeEvent(event);
    }

    // Each press of a double click comes here too: two quick clicks toggle
    // twice, as two slow ones do.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            emit host_.clicked();
        else if (event->button() == Qt::RightButton)
            emit host_.menuRequested(event->globalPosition().toPoint());
    }

private:
    QIcon icon_;
    TrayHost& host_;
    QPixmap background_;
    bool alpha_ = false;
};

class XEmbedTray final : public TrayHost {
    Q_OBJECT
public:
    XEmbedTray(const QIcon& icon, const QString& title) : icon_(icon), title_(title)
    {
        // A tray that starts, restarts or goes away: dock again when one
        // is there, so the icon comes back by itself.
        connect(platformInterface(), SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(onTrayChanged()));
    }

    bool show() override
    {
        shown_ = true;
        return dock();
    }

private slots:
    void onTrayChanged()
    {
        // Qt also tells of a tray that merely announced itself again: the
        // icon moves only to a tray that is not the one holding it.
        if (shown_ && (!window_ || trayWindow() != dockedIn_))
            dock();
    }

private:
    bool dock()
    {
        // A fresh window each time: a tray embeds a window once, and one that
        // went away may have left ours reparented in its dead panel.
        window_.reset();
        dockedIn_ = trayWindow();
        if (!dockedIn_)
            return false;
        window_ = std::make_unique<TrayIconWindow>(icon_, title_, *this);
        window_->dock();
        return true;
    }

    QIcon icon_;
    QString title_;
    std::unique_ptr<TrayIconWindow> window_;
    quintptr dockedIn_ = 0;
    bool shown_ = false;
};

}  // namespace

std::unique_ptr<TrayHost> makeXEmbedTray(const QIcon& icon, const QString& title)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !platformInterface())
        return nullptr;
    return std::make_unique<XEmbedTray>(icon, title);
}

}  // namespace corvelle

#include "tray_host_xembed.moc"
