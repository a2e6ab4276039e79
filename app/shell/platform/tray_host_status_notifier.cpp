// SPDX-License-Identifier: MIT
#include "shell/platform/tray_host.h"

#include "services/platform/platform_backends.h"

#include <QGuiApplication>
#include <qpa/qplatformmenu.h>
#include <qpa/qplatformsystemtrayicon.h>
#include <qpa/qplatformtheme.h>
#include <private/qguiapplication_p.h>

namespace corvelle {

namespace {

// The item and its menu as Qt's platform layer exports them on the session
// bus; the host draws both, so the menu never becomes a window of ours.
class StatusNotifierTray final : public TrayHost {
public:
    StatusNotifierTray(std::unique_ptr<QPlatformSystemTrayIcon> icon, const QIcon& image, const QString& toolTip,
                       const std::vector<TrayMenuEntry>& entries)
        : icon_(std::move(icon)), image_(image), toolTip_(toolTip)
    {
        icon_->init();
        connect(icon_.get(), &QPlatformSystemTrayIcon::activated, this,
                [this](QPlatformSystemTrayIcon::ActivationReason reason) {
                    // Two quick clicks arrive as a click and a double click: each toggles.
                    if (reason == QPlatformSystemTrayIcon::Trigger || reason == QPlatformSystemTrayIcon::DoubleClick)
                        emit clicked();
                });
        menu_.reset(icon_->createMenu());
        if (menu_)
            fillMenu(entries);
    }

    ~StatusNotifierTray() override
    {
        icon_->cleanup();
    }

    bool show() override
    {
        icon_->updateIcon(image_);
        icon_->updateToolTip(toolTip_);
        if (menu_)
            icon_->updateMenu(menu_.get());
        return icon_->isSystemTrayAvailable();
    }

private:
    void fillMenu(const std::vector<TrayMenuEntry>& entries)
    {
        quintptr tag = 0;
        for (const TrayMenuEntry& entry : entries) {
            QPlatformMenuItem* item = menu_->createMenuItem();
            if (!item)
                return;
            item->setParent(menu_.get());
            item->setTag(++tag);
            item->setIsSeparator(entry.text.isEmpty());
            item->setText(entry.text);
            item->setEnabled(true);
            item->setVisible(true);
            // Queued: the host's call returns before the command runs, as
            // a command may open a window or quit.
            connect(item, &QPlatformMenuItem::activated, this, entry.run, Qt::QueuedConnection);
            menu_->insertMenuItem(item, nullptr);
            menu_->syncMenuItem(item);
        }
    }

    std::unique_ptr<QPlatformSystemTrayIcon> icon_;
    std::unique_ptr<QPlatformMenu> menu_;
    QIcon image_;
    QString toolTip_;
};

}  // namespace

std::unique_ptr<TrayHost> makeStatusNotifierTray(const QIcon& icon, const QString& toolTip,
                                                 const std::vector<TrayMenuEntry>& menu)
{
    // Another user's watcher would learn our bus name and hand our menu's
    // clicks to whoever it likes: only our own is used.
    if (!statusNotifierHostRuns())
        return nullptr;
    QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
    std::unique_ptr<QPlatformSystemTrayIcon> platformIcon(theme ? theme->createPlatformSystemTrayIcon() : nullptr);
    if (!platformIcon)
        return nullptr;
    return std::make_unique<StatusNotifierTray>(std::move(platformIcon), icon, toolTip, menu);
}

}  // namespace corvelle
