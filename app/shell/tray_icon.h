// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include "shell/platform/tray_host.h"

#include <memory>
#include <vector>

class QQmlEngine;

namespace corvelle {

class TrayMenuPopup;

// The pushpin in the system tray: a left click toggles the panel, the menu
// (right click) holds the application's commands. Only emits intents.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QQmlEngine& engine, QObject* parent = nullptr);
    ~TrayIcon() override;

    void show();

signals:
    void toggleRequested();
    void showPanelRequested();
    void checkForUpdatesRequested();
    void settingsRequested();
    void aboutRequested();
    void quitRequested();

private:
    void openMenu(QPoint globalPosition);

    QQmlEngine& engine_;
    const std::vector<TrayMenuEntry> menu_;
    std::unique_ptr<TrayHost> host_;
    std::unique_ptr<TrayMenuPopup> popup_;
};

}  // namespace corvelle
