// SPDX-License-Identifier: MIT
#include "viewmodels/preferences_view_model.h"

#include "services/application/console.h"
#include "services/application/launch_at_login.h"
#include "services/screenshots/screenshot_watcher.h"
#include "services/shortcuts/shortcut_manager.h"

#include <QCoreApplication>
#include <QSettings>

namespace corvelle {

PreferencesViewModel::PreferencesViewModel(QObject* parent)
    : QObject(parent), launchAtLogin_(QSettings().value(QString::fromLatin1(launchAtLoginKey), false).toBool())
{
}

void PreferencesViewModel::setLaunchAtLogin(bool enabled)
{
    if (enabled == launchAtLogin_)
        return;
    launchAtLogin_ = enabled;
    QSettings().setValue(QString::fromLatin1(launchAtLoginKey), enabled);
    emit launchAtLoginChanged();
    const QString error = LaunchAtLogin::apply(enabled, QCoreApplication::applicationFilePath());
    if (!error.isEmpty())
        printLine(QStringLiteral("Failed to set launch at login: ") + error);
}

void PreferencesViewModel::viewShown()
{
    ShortcutManager::shared().checkPermission();
    ScreenshotWatcher::shared().checkFolderAccess();
}

}  // namespace corvelle
