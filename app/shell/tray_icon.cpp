// SPDX-License-Identifier: MIT
#include "shell/tray_icon.h"

#include "services/application/console.h"
#include "shell/platform/tray_host.h"
#include "shell/tray_menu_popup.h"

#include <QIcon>

namespace corvelle {

namespace {

std::vector<TrayMenuEntry> menuOf(TrayIcon& tray)
{
    auto emitting = [&tray](void (TrayIcon::*signal)()) { return [&tray, signal] { (tray.*signal)(); }; };
    return {
        {QStringLiteral("Show Corvelle"), emitting(&TrayIcon::showPanelRequested)},
        {QStringLiteral("Check for Updates..."), emitting(&TrayIcon::checkForUpdatesRequested)},
        {QString(), {}},
        {QStringLiteral("Settings..."), emitting(&TrayIcon::settingsRequested)},
        {QStringLiteral("About Corvelle"), emitting(&TrayIcon::aboutRequested)},
        {QString(), {}},
        {QStringLiteral("Quit"), emitting(&TrayIcon::quitRequested)},
    };
}

}  // namespace

TrayIcon::TrayIcon(QQmlEngine& engine, QObject* parent) : QObject(parent), engine_(engine), menu_(menuOf(*this))
{
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::show()
{
    const QIcon pin(QStringLiteral(":/Corvelle/resources/corvelle-tray.svg"));
    const QString name = QStringLiteral("Corvelle");
    // The desktop's own tray host first: it draws the menu as the desktop's
    // other items; an X11 tray that only embeds windows after that.
    host_ = makeStatusNotifierTray(pin, name, menu_);
    if (!host_)
        host_ = makeXEmbedTray(pin, QStringLiteral("Corvelle Tray Icon"));
    if (host_) {
        connect(host_.get(), &TrayHost::clicked, this, &TrayIcon::toggleRequested);
        connect(host_.get(), &TrayHost::menuRequested, this, &TrayIcon::openMenu);
    }
    // An X11 icon comes into place by itself when a tray starts later.
    if (!host_ || !host_->show())
        printLine(QStringLiteral("No system tray found: Corvelle runs without a tray icon; "
                                 "run corvelle again to show the panel"));
}

void TrayIcon::openMenu(QPoint globalPosition)
{
    if (!popup_) {
        QStringList texts;
        for (const TrayMenuEntry& entry : menu_)
            texts << entry.text;
        popup_ = std::make_unique<TrayMenuPopup>(engine_, texts);
        connect(popup_.get(), &TrayMenuPopup::activated, this, [this](int index) {
            if (index >= 0 && index < int(menu_.size()) && menu_[index].run)
                menu_[index].run();
        });
    }
    popup_->open(globalPosition);
}

}  // namespace corvelle
