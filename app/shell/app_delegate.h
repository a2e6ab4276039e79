// SPDX-License-Identifier: MIT
#pragma once

#include "services/daemon_link/daemon_launcher.h"
#include "shell/floating_panel_controller.h"
#include "shell/folder_chooser_controller.h"
#include "shell/paste_into_files.h"
#include "shell/shell_bridge.h"
#include "shell/slot_chooser_controller.h"
#include "shell/tray_icon.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QTimer>

class QQuickWindow;

namespace corvelle {

// Wires the application together at launch and takes it apart at the end.
// Holds no business logic: every decision lives in the component it wires.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // A command from a second `corvelle` started in this session.
    void handleInstanceCommand(const QString& command);

    void showPanel();
    void togglePanel();
    void openSettings();
    void checkForUpdates();
    void showAbout();
    void pasteFromClipboard();
    void chooseScreenshotFolder();

protected:
    // Ctrl+V in the panel stages the clipboard, before any text field of
    // the panel sees it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Starts the global shortcuts now, or as soon as a 2-second poll finds
    // every chord free.
    void startShortcuts();
    void removeUnreferencedPastedImages();
    // Writes CORVELLE_READY_FILE once the panel shows the daemon's first
    // state: how tests and benchmarks see the application ready.
    void reportReadyWhenDrawn(QQuickWindow* panel);
    void showUpdateResult(const QString& title, const QString& text, const QUrl& link);

    ShellBridge bridge_{nullptr};  // before the engine: QML asks for it while loading
    QQmlApplicationEngine engine_;
    FloatingPanelController panelController_;
    TrayIcon tray_;
    DaemonLifecycleManager launcher_;
    PasteIntoFiles paste_;
    SlotChooserController chooser_;
    QPointer<QObject> settingsWindow_;
    FolderChooserController folderChooser_{engine_};
    bool pastedImagesChecked_ = false;
    QTimer releaseTimer_;
    QTimer accessibilityCheckTimer_;
    bool shuttingDown_ = false;
    const QDateTime startedAt_ = QDateTime::currentDateTimeUtc();
};

// Ends the event loop without asking the windows first: the panel answers a
// close by hiding, which would call off an ordinary quit.
inline void quitApplication()
{
    QCoreApplication::exit(0);
}

}  // namespace corvelle
