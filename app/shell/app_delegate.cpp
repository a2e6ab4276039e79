// SPDX-License-Identifier: MIT
#include "shell/app_delegate.h"
#include "viewmodels/symbol_icons.h"

#include "services/application/console.h"
#include "services/daemon_link/daemon_connector.h"
#include "services/platform/released_memory.h"
#include "services/screenshots/screenshot_watcher.h"
#include "services/shortcuts/shortcut_manager.h"
#include "shell/message_dialog.h"
#include "viewmodels/thumbnail_provider.h"
#include "viewmodels/updater_view_model.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QWindow>

namespace corvelle {

namespace {

const QUrl settingsUrl(QStringLiteral("qrc:/Corvelle/PreferencesWindow.qml"));

// Ctrl+V with or without Alt; Ctrl+Shift+V is left to the focused control.
bool isPasteChord(const QKeyEvent& key)
{
    return key.key() == Qt::Key_V && key.modifiers().testFlag(Qt::ControlModifier)
        && !key.modifiers().testFlag(Qt::ShiftModifier);
}

}  // namespace

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent),
      panelController_(engine_),
      tray_(engine_),
      paste_(DaemonConnector::shared(), PastedImageStore::standard()),
      chooser_(engine_, DaemonConnector::shared())
{
    connect(&bridge_, &ShellBridge::settingsRequested, this, &AppDelegate::openSettings);
    connect(&bridge_, &ShellBridge::hidePanelRequested, &panelController_, &FloatingPanelController::hidePanel);
    connect(&bridge_, &ShellBridge::quitRequested, this, &quitApplication, Qt::QueuedConnection);
    connect(&bridge_, &ShellBridge::screenshotFolderRequested, this, &AppDelegate::chooseScreenshotFolder);
    connect(&folderChooser_, &FolderChooserController::folderChosen, this,
            [](const QString& folder) { ScreenshotWatcher::shared().chooseFolder(folder); });

    connect(&tray_, &TrayIcon::toggleRequested, this, &AppDelegate::togglePanel);
    connect(&tray_, &TrayIcon::showPanelRequested, this, &AppDelegate::showPanel);
    connect(&tray_, &TrayIcon::checkForUpdatesRequested, this, &AppDelegate::checkForUpdates);
    connect(&tray_, &TrayIcon::settingsRequested, this, &AppDelegate::openSettings);
    connect(&tray_, &TrayIcon::aboutRequested, this, &AppDelegate::showAbout);
    connect(&tray_, &TrayIcon::quitRequested, this, &quitApplication, Qt::QueuedConnection);

    connect(&panelController_, &FloatingPanelController::panelCreated, this, &AppDelegate::reportReadyWhenDrawn);
    // The panel only: a text field of any other window of ours
    // (the folder chooser's path) takes Ctrl+V as a paste.
    connect(&panelController_, &FloatingPanelController::panelCreated, this,
            [this](QQuickWindow* panel) { panel->installEventFilter(this); });
    accessibilityCheckTimer_.setInterval(2000);
    connect(&accessibilityCheckTimer_, &QTimer::timeout, this, &AppDelegate::startShortcuts);
    connect(&ShortcutManager::shared(), &ShortcutManager::togglePanelRequested, this, &AppDelegate::togglePanel);
    // A compositor or X server that went away may come back: keep trying.
    connect(&ShortcutManager::shared(), &ShortcutManager::eventTapRunningChanged, this, [this] {
        if (!ShortcutManager::shared().eventTapRunning() && !shuttingDown_ && !accessibilityCheckTimer_.isActive())
            accessibilityCheckTimer_.start();
    });
    connect(&ShortcutManager::shared(), &ShortcutManager::chooserRequested, &chooser_, &SlotChooserController::open);
    connect(&chooser_, &SlotChooserController::pasteRequested, &ShortcutManager::shared(),
            &ShortcutManager::pasteSlot);
    engine_.addImageProvider(QString::fromLatin1(ThumbnailProvider::name), new ThumbnailProvider);
    SymbolIcons::addTo(engine_);
}

AppDelegate::~AppDelegate()
{
    if (QQuickWindow* panel = panelController_.panel())
        panel->removeEventFilter(this);
    delete settingsWindow_;  // made by the engine, which goes first otherwise
}

void AppDelegate::applicationDidFinishLaunching()
{
    tray_.show();
    panelController_.showPanel();

    if (!launcher_.isDaemonRunning())
        launcher_.startDaemon();

    DaemonConnector& connector = DaemonConnector::shared();
    // Only once a state is applied is the file list the daemon's, not empty
    // for want of a state.
    connect(&connector, &DaemonConnector::stateApplied, this, [this] {
        if (!pastedImagesChecked_) {
            pastedImagesChecked_ = true;
            removeUnreferencedPastedImages();
        }
    });
    // Start-up and a state with hundreds of thumbnails leave megabytes of
    // freed buffers behind; give them back once the burst is over.
    releaseTimer_.setSingleShot(true);
    releaseTimer_.setInterval(1000);
    connect(&releaseTimer_, &QTimer::timeout, this, &releaseFreedMemory);
    connect(&connector, &DaemonConnector::stateApplied, &releaseTimer_, qOverload<>(&QTimer::start));
    connector.connect();
    ScreenshotWatcher::shared().startWatching();
    // Made now, so its first quiet check runs 3 s after launch.
    connect(&UpdaterViewModel::shared(), &UpdaterViewModel::dialogRequested, this, &AppDelegate::showUpdateResult);
    startShortcuts();
}

// At launch, and every 2 s until every chord is ours: another program may
// let go of a key later, or take one between the check and the start.
void AppDelegate::startShortcuts()
{
    ShortcutManager& shortcuts = ShortcutManager::shared();
    shortcuts.checkPermission();
    if (shortcuts.hasAccessibilityPermission())
        shortcuts.startEventTap();
    // Taken, the chords may still wait for the desktop's dialog (the
    // GlobalShortcuts portal): the settings say so until it is answered.
    if (shortcuts.eventTapRunning())
        shortcuts.checkPermission();
    if (shortcuts.eventTapRunning() && shortcuts.hasAccessibilityPermission())
        accessibilityCheckTimer_.stop();
    else if (!accessibilityCheckTimer_.isActive())
        accessibilityCheckTimer_.start();
}

void AppDelegate::applicationWillTerminate()
{
    shuttingDown_ = true;
    accessibilityCheckTimer_.stop();
    if (QQuickWindow* panel = panelController_.panel())
        panel->removeEventFilter(this);
    ShortcutManager::shared().stopEventTap();
    panelController_.saveFrame();
    ScreenshotWatcher::shared().stopWatching();
    DaemonConnector::shared().disconnect();
}

void AppDelegate::handleInstanceCommand(const QString& command)
{
    static const QRegularExpression pasteCommand(QStringLiteral("^paste ([1-9]) --type$"));
    // The token is the desktop's, passed on by the command it launched.
    static const QRegularExpression chooseCommand(QStringLiteral("^choose(?: token=([!-~]{1,255}))?$"));
    if (command == QStringLiteral("toggle"))
        togglePanel();
    else if (command == QStringLiteral("show"))
        showPanel();
    else if (command == QStringLiteral("save"))
        ShortcutManager::shared().saveSelection();
    else if (const auto match = chooseCommand.match(command); match.hasMatch())
        chooser_.open(match.captured(1));
    else if (const auto match = pasteCommand.match(command); match.hasMatch())
        ShortcutManager::shared().pasteSlot(match.captured(1).toInt());
}

void AppDelegate::showPanel()
{
    panelController_.showPanel();
}

void AppDelegate::togglePanel()
{
    panelController_.togglePanel();
}

void AppDelegate::openSettings()
{
    auto* window = qobject_cast<QWindow*>(settingsWindow_.data());
    if (!window) {
        QQmlComponent component(&engine_, settingsUrl);
        QObject* root = component.create();
        window = qobject_cast<QWindow*>(root);
        if (!window) {
            printLine(QStringLiteral("Failed to open settings: ") + component.errorString().trimmed());
            delete root;
            return;
        }
        settingsWindow_ = window;
    }
    window->show();
    window->raise();
    window->requestActivate();
}

void AppDelegate::checkForUpdates()
{
    UpdaterViewModel::shared().checkForUpdates();
}

void AppDelegate::showUpdateResult(const QString& title, const QString& text, const QUrl& link)
{
    showMessageDialog(engine_, title, text, link, panelController_.panel());
}

void AppDelegate::chooseScreenshotFolder()
{
    folderChooser_.open(QStringLiteral("Select your screenshot folder to grant Corvelle access"),
                        ScreenshotWatcher::shared().suggestedFolder());
}

void AppDelegate::showAbout()
{
    showMessageDialog(engine_, QStringLiteral("About Corvelle"),
                      QStringLiteral("Corvelle %1\nNine clipboard slots and a shelf for files.").arg(ShellBridge::appVersion()),
                      {}, panelController_.panel());
}

void AppDelegate::pasteFromClipboard()
{
    paste_.pasteFromClipboard();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // The panel sees a key before its controls do; taking it there keeps
    // Ctrl+V from also pasting text into a field.
    if (event->type() == QEvent::KeyPress && watched == panelController_.panel()) {
        const auto& key = *static_cast<QKeyEvent*>(event);
        if (isPasteChord(key)) {
            // A held chord pastes once; its repeats are taken too.
            if (!key.isAutoRepeat())
                pasteFromClipboard();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::removeUnreferencedPastedImages()
{
    const auto store = PastedImageStore::standard();
    if (!store)
        return;
    QSet<QString> referenced;
    for (const FileReference& file : DaemonConnector::shared().fileReferences())
        referenced.insert(file.filePath);
    store->removeUnreferenced(referenced, startedAt_);
}

void AppDelegate::reportReadyWhenDrawn(QQuickWindow* panel)
{
    const QString path = qEnvironmentVariable("CORVELLE_READY_FILE");
    if (path.isEmpty())
        return;
    // A state that changes nothing on screen (an empty shelf) draws no frame
    // by itself.
    auto redraw = std::make_shared<QMetaObject::Connection>(
        connect(&DaemonConnector::shared(), &DaemonConnector::stateApplied, panel, [panel] { panel->update(); }));
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(panel, &QQuickWindow::frameSwapped, this, [once, redraw, path] {
        if (DaemonConnector::shared().connectionState() != DaemonConnector::ConnectionState::connected)
            return;
        QObject::disconnect(*once);
        QObject::disconnect(*redraw);
        QFile ready(path);
        if (ready.open(QIODevice::WriteOnly))
            ready.write("ready\n");
    });
}

}  // namespace corvelle
