// SPDX-License-Identifier: MIT
#include "services/platform/platform_backends.h"

#include "services/platform/portal/desktop_portal.h"
#include "services/platform/wayland/data_control_protocol.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <unistd.h>

namespace corvelle {

namespace {

using Capability = CapabilityStatus::Capability;

constexpr const char* virtualKeyboard = "zwp_virtual_keyboard_manager_v1";
constexpr const char* kwinFakeInput = "org_kde_kwin_fake_input";
// Announced by KWin alone: the compositor, whatever the desktop variable says.
constexpr const char* plasmaShell = "org_kde_plasma_shell";
const QString remoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString globalShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// Announced by Mutter alone, for GNOME Shell's own use.
constexpr const char* gtkShell = "gtk_shell1";

CapabilityStatus working(Capability capability, const QString& backend)
{
    return {capability, backend, {}, {}};
}

CapabilityStatus missing(Capability capability, const QString& reason, const QString& fix)
{
    return {capability, {}, reason, fix};
}

const QString bindingFix = QStringLiteral(
    "bind keys in your compositor's configuration to the commands `corvelle save`, `corvelle choose` and "
    "`corvelle toggle`");

PlatformBackends::Kind kindOf(const SessionFacts& facts)
{
    if (facts.isWayland()) {
        if (facts.isSway())
            return PlatformBackends::Kind::sway;
        if (facts.hasGlobal(plasmaShell))
            return PlatformBackends::Kind::kwin;
        if (facts.hasGlobal(gtkShell))
            return PlatformBackends::Kind::gnome;
        if (facts.hasGlobal(data_control::ext().global()) || facts.hasGlobal(data_control::wlr().global()) ||
            facts.hasGlobal(virtualKeyboard))
            return PlatformBackends::Kind::wlroots;
        return PlatformBackends::Kind::otherWayland;
    }
    if (!facts.x11Display.isEmpty())
        return PlatformBackends::Kind::x11;
    return PlatformBackends::Kind::none;
}

CapabilityStatus trayStatus(PlatformBackends::Kind kind)
{
    const auto tray = CapabilityStatus::Capability::tray;
    if (statusNotifierHostRuns())
        return working(tray, QStringLiteral("StatusNotifierItem"));
    if (kind == PlatformBackends::Kind::x11)
        return working(tray, QStringLiteral("X11 system tray, where the desktop has one"));
    QString host = QStringLiteral("add a tray to your bar (for swaybar: `tray` in its bar block)");
    if (kind == PlatformBackends::Kind::kwin)
        host = QStringLiteral("add the System Tray widget to a Plasma panel");
    if (kind == PlatformBackends::Kind::gnome)
        host = QStringLiteral("GNOME shows tray icons only with the AppIndicator extension: install the package "
                              "gnome-shell-extension-appindicator, log in again and run `gnome-extensions enable "
                              "ubuntu-appindicators@ubuntu.com`");
    return missing(tray, QStringLiteral("no tray host runs on the session bus"),
                   host + QStringLiteral("; until then the panel opens at start and `corvelle toggle` shows it"));
}

// Where no program may bind keys: it says why, and takes nothing. An X11
// keyboard on Xwayland would seem to work and fire only over X11 windows.
class UnavailableKeyboard final : public GlobalKeyboard {
public:
    explicit UnavailableKeyboard(QString reason) : reason_(std::move(reason)) {}
    std::optional<QString> unavailableReason() override { return reason_; }
    std::optional<GrabFailure> grabChords(const std::vector<KeyChord>&) override { return GrabFailure{0, reason_}; }
    std::optional<QString> probeChord(const KeyChord&) override { return reason_; }
    void releaseChords() override {}
    void refreshDigitWindow() override {}
    bool takesDigits() const override { return false; }

private:
    QString reason_;
};

class UnavailableTyper final : public KeyTyper {
public:
    explicit UnavailableTyper(QString reason) : reason_(std::move(reason)) {}
    std::optional<QString> unavailableReason() override { return reason_; }
    void typeWithCtrl(std::uint32_t) override {}
    void typeKey(std::uint32_t) override {}
    void beep() override {}

private:
    QString reason_;
};

}  // namespace

// The tray's host, when one of our own user serves it on the session bus;
// an X11 tray is found through its selection instead.
bool statusNotifierHostRuns()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
    call << QStringLiteral("org.kde.StatusNotifierWatcher");
    // Asked at start on the main thread: a bus that stops answering costs a second.
    const QDBusMessage owner = bus.call(call, QDBus::Block, 1000);
    return owner.type() == QDBusMessage::ReplyMessage && owner.arguments().value(0).toUInt() == ::getuid();
}

QString CapabilityStatus::name(Capability capability)
{
    switch (capability) {
    case Capability::shortcuts:
        return QStringLiteral("Shortcuts");
    case Capability::typing:
        return QStringLiteral("Typing");
    case Capability::clipboard:
        return QStringLiteral("Clipboard");
    case Capability::panel:
        return QStringLiteral("Panel");
    case Capability::tray:
        return QStringLiteral("Tray");
    }
    return {};
}

QString CapabilityStatus::reasonWithFix(const QString& reason, const QString& fix)
{
    return fix.isEmpty() ? reason : reason + QStringLiteral(". Fix: ") + fix;
}

QString CapabilityStatus::line() const
{
    if (available())
        return name(capability) + QStringLiteral(": ") + backend;
    return name(capability) + QStringLiteral(": unavailable: ") + reasonWithFix(reason, fix);
}

PlatformBackends::PlatformBackends(SessionFacts facts) : facts_(std::move(facts)), kind_(kindOf(facts_)) {}

const PlatformBackends& PlatformBackends::current()
{
    static const PlatformBackends backends(SessionFacts::gather());
    return backends;
}

QString PlatformBackends::qtPlatform() const
{
    switch (kind_) {
    case Kind::x11:
        return QStringLiteral("xcb");
    case Kind::gnome:
        // Mutter keeps an X11 window above the others and bridges X
        // selections without a focus check; a Wayland window gets neither.
        if (!facts_.x11Display.isEmpty())
            return QStringLiteral("xcb");
        return QStringLiteral("wayland;xcb");
    case Kind::sway:
    case Kind::kwin:
    case Kind::wlroots:
    case Kind::otherWayland:
        // The X11 plugin is the fallback should the Wayland one be missing.
        return QStringLiteral("wayland;xcb");
    case Kind::none:
        break;
    }
    return {};
}

const QMap<QString, uint>& PlatformBackends::portalInterfaces() const
{
    // Bounded: the main thread asks it at start, on one connection for both.
    std::call_once(portalAsked_, [this] {
        portalInterfaces_ = DesktopPortal::interfaceVersions({remoteDesktopInterface, globalShortcutsInterface});
    });
    return portalInterfaces_;
}

bool PlatformBackends::remoteDesktopPortalRuns() const
{
    return portalInterfaces().contains(remoteDesktopInterface);
}

bool PlatformBackends::globalShortcutsPortalRuns() const
{
    return portalInterfaces().contains(globalShortcutsInterface);
}

const data_control::Protocol* PlatformBackends::dataControl() const
{
    return data_control::choose([this](const char* global) { return facts_.hasGlobal(global); });
}

bool PlatformBackends::clipboardThroughX11() const
{
    return kind_ == Kind::x11 || (kind_ == Kind::gnome && !facts_.x11Display.isEmpty());
}

CapabilityStatus PlatformBackends::gnomeStatus(Capability capability) const
{
    const QString noXwayland = QStringLiteral("Xwayland does not run (DISPLAY is not set)");
    const QString xwaylandFix = QStringLiteral(
        "start Corvelle inside GNOME with Xwayland (on unless turned off in GDM's or Mutter's settings)");
    switch (capability) {
    case Capability::shortcuts:
        if (globalShortcutsPortalRuns())
            return working(capability, QStringLiteral("GlobalShortcuts portal"));
        // Whether they are set up in GNOME's keyboard settings, the keyboard itself says.
        return working(capability, QStringLiteral("GNOME keyboard shortcuts that run corvelle save, choose and toggle"));
    case Capability::typing:
        if (remoteDesktopPortalRuns())
            return working(capability, QStringLiteral("RemoteDesktop portal"));
        return missing(capability, QStringLiteral("no desktop portal offers to type keys"),
                       QStringLiteral("install xdg-desktop-portal-gnome; until then a paste leaves the slot on the "
                                      "clipboard for you to press Ctrl+V"));
    case Capability::clipboard:
        if (facts_.x11Display.isEmpty())
            return missing(capability, noXwayland, xwaylandFix);
        return working(capability, QStringLiteral("X11 selections through Xwayland"));
    case Capability::panel:
        if (facts_.x11Display.isEmpty())
            return missing(capability, noXwayland, xwaylandFix);
        return working(capability, QStringLiteral("window manager hints through Xwayland"));
    case Capability::tray:
        return trayStatus(kind_);
    }
    return missing(capability, {}, {});
}

CapabilityStatus PlatformBackends::status(Capability capability) const
{
    if (kind_ == Kind::gnome)
        return gnomeStatus(capability);
    const bool wayland = facts_.isWayland();
    switch (capability) {
    case Capability::shortcuts:
        if (kind_ == Kind::x11)
            return working(capability, QStringLiteral("X11 key grabs"));
        if (kind_ == Kind::sway)
            return working(capability, QStringLiteral("sway IPC bindings"));
        // Whether KGlobalAccel answers, the keyboard itself says.
        if (kind_ == Kind::kwin)
            return working(capability, QStringLiteral("KGlobalAccel"));
        if (wayland)
            return missing(capability, QStringLiteral("this compositor lets no program bind keys for itself"),
                           bindingFix);
        break;
    case Capability::typing:
        if (kind_ == Kind::x11)
            return working(capability, QStringLiteral("XTest"));
        if (kind_ == Kind::kwin && facts_.hasGlobal(kwinFakeInput))
            return working(capability, QStringLiteral("KWin fake input"));
        // Without the grant, the desktop portal types, once the user agrees.
        if (kind_ == Kind::kwin && remoteDesktopPortalRuns())
            return working(capability, QStringLiteral("RemoteDesktop portal (KWin does not grant its fake input)"));
        if (kind_ == Kind::kwin)
            return missing(capability, QStringLiteral("KWin does not grant its fake input to Corvelle, and no "
                                                      "desktop portal offers to type keys"),
                           QStringLiteral("install Corvelle's desktop entry (it names org_kde_kwin_fake_input in "
                                          "X-KDE-Wayland-Interfaces) with the package, then start Corvelle again; "
                                          "or install xdg-desktop-portal-kde"));
        if (wayland && !facts_.hasGlobal(virtualKeyboard))
            return missing(capability,
                           QStringLiteral("the compositor offers no virtual keyboard (%1)")
                               .arg(QString::fromLatin1(virtualKeyboard)),
                           QStringLiteral("use a compositor that offers it, or an X11 session"));
        if (wayland && !facts_.hasWtype)
            return missing(capability, QStringLiteral("wtype is not installed"),
                           QStringLiteral("install the package wtype"));
        if (wayland)
            return working(capability, QStringLiteral("virtual keyboard (wtype)"));
        break;
    case Capability::clipboard:
        if (kind_ == Kind::x11)
            return working(capability, QStringLiteral("X11 selections"));
        if (!wayland)
            break;
        if (const data_control::Protocol* protocol = dataControl())
            return working(capability, QString::fromLatin1(protocol->label()));
        return missing(capability,
                       QStringLiteral("the compositor offers no clipboard access to unfocused programs (%1)")
                           .arg(QString::fromStdString(data_control::wantedGlobals())),
                       QStringLiteral("use a compositor that offers it, or an X11 session"));
    case Capability::panel:
        if (kind_ == Kind::x11)
            return working(capability, QStringLiteral("window manager hints"));
        if (kind_ == Kind::sway)
            return working(capability, QStringLiteral("sway window rules"));
        if (kind_ == Kind::kwin)
            return working(capability, QStringLiteral("KWin window rules"));
        if (wayland)
            return missing(capability,
                           QStringLiteral("this compositor keeps no window above the others on request"),
                           QStringLiteral("make the window titled \"Corvelle\" (app_id corvelle) floating, sticky "
                                          "and unfocused on map in the compositor's window rules"));
        break;
    case Capability::tray:
        if (kind_ != Kind::none)
            return trayStatus(kind_);
        break;
    }
    if (!facts_.waylandError.isEmpty())
        return missing(capability, facts_.waylandError,
                       QStringLiteral("start Corvelle inside your graphical session"));
    return missing(capability, QStringLiteral("no display: neither WAYLAND_DISPLAY nor DISPLAY leads to one"),
                   QStringLiteral("start Corvelle inside your graphical session"));
}

std::vector<CapabilityStatus> PlatformBackends::statuses() const
{
    std::vector<CapabilityStatus> all;
    for (Capability capability :
         {Capability::shortcuts, Capability::typing, Capability::clipboard, Capability::panel, Capability::tray}) {
        all.push_back(status(capability));
    }
    return all;
}

PlatformBackends::Keyboard PlatformBackends::createKeyboard(GlobalKeyboard::Handlers handlers,
                                                            bool mayAskUser) const
{
    if (kind_ == Kind::sway) {
        std::shared_ptr<KeyTyper> typer = KeyTyper::createWtype();
        auto chords = GlobalKeyboard::createSway(std::move(handlers), facts_.swaySocket, typer);
        return {std::move(chords), std::move(typer)};
    }
    if (kind_ == Kind::x11) {
        auto x11 = GlobalKeyboard::createX11(std::move(handlers));
        return {std::move(x11.chords), std::move(x11.typer)};
    }
    const CapabilityStatus typing = status(Capability::typing);
    std::shared_ptr<KeyTyper> typer;
    if (!typing.available())
        typer = std::make_shared<UnavailableTyper>(typing.reason);
    else if (kind_ == Kind::kwin && facts_.hasGlobal(kwinFakeInput))
        typer = KeyTyper::createKwinFakeInput();
    else if ((kind_ == Kind::kwin || kind_ == Kind::gnome) && !mayAskUser)
        typer = std::make_shared<UnavailableTyper>(
            QStringLiteral("only the running Corvelle asks the desktop's permission to type keys"));
    else if (kind_ == Kind::kwin || kind_ == Kind::gnome)
        typer = KeyTyper::createRemoteDesktopPortal();
    else
        typer = KeyTyper::createWtype();
    if (kind_ == Kind::kwin)
        return {GlobalKeyboard::createKGlobalAccel(std::move(handlers), typer), std::move(typer)};
    if (kind_ == Kind::gnome && globalShortcutsPortalRuns())
        return {GlobalKeyboard::createGlobalShortcutsPortal(std::move(handlers)), std::move(typer)};
    if (kind_ == Kind::gnome)
        return {GlobalKeyboard::createGnomeKeybindings(std::move(handlers)), std::move(typer)};
    return {std::make_shared<UnavailableKeyboard>(status(Capability::shortcuts).reason), std::move(typer)};
}

ClipboardConnection::Opened PlatformBackends::openClipboard() const
{
    if (!clipboardThroughX11() && facts_.isWayland() && status(Capability::clipboard).available())
        return ClipboardConnection::openDataControl();
    return ClipboardConnection::openX11();
}

void PlatformBackends::prepareClipboard() const
{
    if (!clipboardThroughX11() && facts_.isWayland() && status(Capability::clipboard).available())
        ClipboardConnection::prepareDataControl();
}

std::unique_ptr<ClipboardOwner> PlatformBackends::createClipboardOwner() const
{
    if (!clipboardThroughX11() && facts_.isWayland() && status(Capability::clipboard).available())
        return ClipboardOwner::createDataControl();
    if (kind_ == Kind::x11)
        return ClipboardOwner::createX11();
    return nullptr;
}

std::unique_ptr<PanelPlacement> PlatformBackends::createPanelPlacement(const QString& title,
                                                                      bool focusedWhenShown) const
{
    if (kind_ == Kind::sway)
        return PanelPlacement::createSway(facts_.swaySocket, title, focusedWhenShown);
    if (kind_ == Kind::kwin)
        return PanelPlacement::createKwin(title, focusedWhenShown);
    return PanelPlacement::createX11();
}

}  // namespace corvelle
