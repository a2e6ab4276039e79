#include "shell/tray_icon.h"

#include "services/console.h"

#include <QIcon>

namespace corvelle {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent)
{
    QIcon pin(QStringLiteral(":/Corvelle/resources/corvelle-tray.svg"));
    icon_.setIcon(pin);
    icon_.setToolTip(QStringLiteral("Corvelle"));

    menu_.addAction(QStringLiteral("Show Corvelle"), this, &TrayIcon::showPanelRequested);
    menu_.addAction(QStringLiteral("Check for Updates..."), this, &TrayIcon::checkForUpdatesRequested);
    menu_.addSeparator();
    menu_.addAction(QStringLiteral("Settings..."), this, &TrayIcon::settingsRequested);
    menu_.addAction(QStringLiteral("About Corvelle"), this, &TrayIcon::aboutRequested);
    menu_.addSeparator();
    menu_.addAction(QStringLiteral("Quit"), this, &TrayIcon::quitRequested);
    icon_.setContextMenu(&menu_);

    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Two quick clicks arrive as a click and a double click: each toggles.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit toggleRequested();
    });
}

void TrayIcon::show()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        printLine(QStringLiteral("No system tray found: Corvelle runs without a tray icon; "
                                 "run corvelle again to show the panel"));
    // Shown anyway: Qt puts the icon in place when a tray host appears later.
    icon_.show();
}

}  // namespace corvelle
