// SPDX-License-Identifier: MIT
#include "shell/doctor.h"

#include "services/application/console.h"
#include "services/application/single_instance.h"
#include "services/daemon_link/daemon_connector.h"
#include "services/platform/platform_backends.h"
#include "services/shortcuts/shortcut_manager.h"

namespace corvelle {

namespace {

using Capability = CapabilityStatus::Capability;

QString sessionLine(const PlatformBackends& backends)
{
    switch (backends.kind()) {
    case PlatformBackends::Kind::x11:
        return QStringLiteral("X11");
    case PlatformBackends::Kind::sway:
        return QStringLiteral("sway (Wayland)");
    case PlatformBackends::Kind::kwin:
        return QStringLiteral("KDE Plasma, KWin (Wayland)");
    case PlatformBackends::Kind::gnome:
        return backends.qtPlatform() == QLatin1String("xcb")
            ? QStringLiteral("GNOME, Mutter (Wayland; Corvelle's windows on Xwayland)")
            : QStringLiteral("GNOME, Mutter (Wayland)");
    case PlatformBackends::Kind::wlroots:
        return QStringLiteral("a wlroots compositor without sway's IPC (Wayland)");
    case PlatformBackends::Kind::otherWayland: {
        const QString desktop = backends.facts().currentDesktop;
        return (desktop.isEmpty() ? QStringLiteral("an unknown desktop") : desktop) + QStringLiteral(" (Wayland)");
    }
    case PlatformBackends::Kind::none:
        break;
    }
    return QStringLiteral("no graphical session");
}

// The session may offer the chords and still refuse one of ours: only
// taking them tells. A running Corvelle holds them itself.
CapabilityStatus shortcutsAsTaken(const PlatformBackends& backends, CapabilityStatus status)
{
    if (!status.available())
        return status;
    auto instance = SingleInstance::forThisSession();
    if (backends.chordsCheckedByTaking() && instance->claim() == SingleInstance::Role::secondary) {
        status.backend += QStringLiteral(" (in use by the running Corvelle)");
        return status;
    }
    ShortcutManager shortcuts(DaemonConnector::shared(), backends, ShortcutManager::ClipboardTiming::whenConfirmed,
                              ShortcutManager::Purpose::statusOnly);
    if (shortcuts.hasAccessibilityPermission()) {
        // The portal grants shortcuts only through the desktop's dialog,
        // which taking them here would open: say that it asks, and where.
        if (backends.kind() == PlatformBackends::Kind::gnome && backends.globalShortcutsPortalRuns())
            status.backend += QStringLiteral(" (the desktop asks once whether Corvelle may have them, in GNOME's "
                                             "\"Add Keyboard Shortcuts\" dialog when Corvelle starts)");
        return status;
    }
    status.reason = shortcuts.unavailableReason();
    status.fix = shortcuts.unavailableFix();
    status.backend.clear();
    return status;
}

}  // namespace

int runDoctor()
{
    silenceLines();
    const PlatformBackends& backends = PlatformBackends::current();
    printReportLine(QStringLiteral("Session: ") + sessionLine(backends));
    bool working = true;
    for (CapabilityStatus status : backends.statuses()) {
        if (status.capability == Capability::shortcuts)
            status = shortcutsAsTaken(backends, status);
        printReportLine(status.line());
        if (status.capability != Capability::tray && !status.available())
            working = false;
    }
    return working ? 0 : 1;
}

}  // namespace corvelle
