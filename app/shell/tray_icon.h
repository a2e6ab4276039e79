#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace corvelle {

// The pushpin in the system tray: a left click toggles the panel, the menu
// (right click) holds the application's commands. Only emits intents.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);

    void show();

signals:
    void toggleRequested();
    void showPanelRequested();
    void checkForUpdatesRequested();
    void settingsRequested();
    void aboutRequested();
    void quitRequested();

private:
    QSystemTrayIcon icon_;
    QMenu menu_;
};

}  // namespace corvelle
