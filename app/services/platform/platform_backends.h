// SPDX-License-Identifier: MIT
#pragma once

#include "services/platform/clipboard_connection.h"
#include "services/platform/clipboard_owner.h"
#include "services/platform/global_keyboard.h"
#include "services/platform/key_typer.h"
#include "services/platform/panel_placement.h"
#include "services/platform/session_facts.h"

#include <QMap>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace corvelle {

namespace data_control {
class Protocol;
}

// One capability's back-end as chosen for this session: its name when one
// works, else why none does and what the user can do about it.
struct CapabilityStatus {
    enum class Capability { shortcuts, typing, clipboard, panel, tray };
    Capability capability;
    QString backend;  // empty when unavailable
    QString reason;
    QString fix;

    bool available() const { return !backend.isEmpty(); }
    static QString name(Capability capability);
    // "<reason>. Fix: <fix>", or the reason alone without a fix: how the
    // doctor, the log and the settings window all say it.
    static QString reasonWithFix(const QString& reason, const QString& fix);
    // "Shortcuts: sway IPC" or "Typing: unavailable: <reason>. Fix: <fix>"
    QString line() const;
};

// The one place that picks a back-end per capability from what the session
// offers; everything else asks these for their capability and never which
// back-end they got.
class PlatformBackends {
public:
    enum class Kind { x11, sway, kwin, gnome, wlroots, otherWayland, none };

    explicit PlatformBackends(SessionFacts facts);
    // Gathered once, on first use.
    static const PlatformBackends& current();

    Kind kind() const { return kind_; }
    const SessionFacts& facts() const { return facts_; }
    // The Qt platform plugin the application should use, or empty to leave
    // Qt's own choice.
    QString qtPlatform() const;

    // Every capability as chosen, without the chords' own state (see
    // ShortcutManager for whether the chords are taken).
    std::vector<CapabilityStatus> statuses() const;
    CapabilityStatus status(CapabilityStatus::Capability capability) const;

    struct Keyboard {
        std::shared_ptr<GlobalKeyboard> chords;  // never null
        std::shared_ptr<KeyTyper> typer;         // never null
    };
    // `mayAskUser` false: a typer that would make the desktop ask the user
    // (the RemoteDesktop portal) is not created; the keyboard says it cannot type.
    Keyboard createKeyboard(GlobalKeyboard::Handlers handlers, bool mayAskUser = true) const;
    // Any thread: each read has a connection of its own.
    ClipboardConnection::Opened openClipboard() const;
    // Readies what the first read needs where that is slow to get; returns
    // at once.
    void prepareClipboard() const;
    // None where the application's own clipboard serves: X selections,
    // owned without the focus.
    std::unique_ptr<ClipboardOwner> createClipboardOwner() const;
    // For the window of this title; the panel's by default.
    std::unique_ptr<PanelPlacement> createPanelPlacement(const QString& title = QStringLiteral("Corvelle"),
                                                         bool focusedWhenShown = false) const;
    // Whether the chords are checked by taking them and giving them back,
    // which a second process cannot do while the application holds them.
    // GNOME's are bound for good, in its settings or its portal.
    bool chordsCheckedByTaking() const { return kind_ != Kind::gnome; }
    // The clipboard goes through X selections: an X11 session, or GNOME,
    // where Mutter bridges them to Wayland without a focus check that a
    // native client would face.
    bool clipboardThroughX11() const;
    // Whether the desktop portal offers global shortcuts: asked once, and
    // only on GNOME, where nothing else can bind keys.
    bool globalShortcutsPortalRuns() const;

private:
    // Whether the desktop portal runs as our user: asked of the session bus
    // once, and only where nothing else can type.
    bool remoteDesktopPortalRuns() const;
    CapabilityStatus gnomeStatus(CapabilityStatus::Capability capability) const;
    // The data-control protocol the clipboard is spoken in, or null.
    const data_control::Protocol* dataControl() const;

    SessionFacts facts_;
    Kind kind_;
    // What the desktop portal offers, asked once for both interfaces.
    const QMap<QString, uint>& portalInterfaces() const;
    mutable std::once_flag portalAsked_;
    mutable QMap<QString, uint> portalInterfaces_;
};

// The tray's host, when one of our own user serves it on the session bus.
// Asks the bus on the calling thread, within a second.
bool statusNotifierHostRuns();

}  // namespace corvelle
