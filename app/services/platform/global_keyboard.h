// SPDX-License-Identifier: MIT
#pragma once

#include "services/keys/key_chord.h"
#include "services/platform/key_typer.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvelle {

// A key press the shortcuts care about, as the keyboard thread saw it.
struct GlobalKeyPress {
    enum class Kind {
        chord,      // one of the grabbed chords; swallowed
        digit,      // a key of the physical 1-9 row while digits are taken; swallowed
        otherKey,   // any other key while digits are taken; reaches the application
    };
    Kind kind;
    int chordIndex = -1;  // for chord: the index given to grabChords
    int digit = 0;        // for digit: 1 to 9
    // For chord, where the desktop gave one (the GlobalShortcuts portal):
    // lets a window that the press opens take the focus.
    QString activationToken;
};

// The system-wide chords: taken from every other program, with the digit
// row taken only while wanted. Works on its own thread and connection; the
// handlers run on that thread and must answer at once.
class GlobalKeyboard {
public:
    struct Handlers {
        // Decides at once; defers everything else to the main thread.
        std::function<void(const GlobalKeyPress&)> keyPressed;
        // Whether the digit row should be taken now; asked after every press.
        std::function<bool()> wantsDigits;
        // The connection broke: nothing works until the chords are taken again.
        std::function<void()> connectionLost;
        // Optional: the desktop's own shortcut settings gave the chord of
        // this index other keys (nothing: no keys, or keys no KeyChord
        // names). Presses of the new keys arrive as that chord from now on.
        std::function<void(int chordIndex, std::optional<KeyChord> chord)> chordChanged = nullptr;
    };

    // The first chord that could not be taken, and why.
    struct GrabFailure {
        int chordIndex;
        QString reason;
    };

    virtual ~GlobalKeyboard() = default;

    // Why there can be no system-wide keyboard here (a Wayland session, no
    // display), or nothing when a connection is up.
    virtual std::optional<QString> unavailableReason() = 0;
    // What the user can do about that reason, when there is something.
    virtual QString unavailableFix() { return {}; }
    // Whether the user can set the chords up in the desktop's own settings
    // (see ShortcutManager::setUpDesktopShortcuts), which they are not yet.
    virtual bool offersSetup() const { return false; }
    struct SetupOutcome {
        QStringList lines;  // what was done, for the user
        std::optional<QString> error;
    };
    // Sets the chords up in the desktop's settings, now that the user asked
    // for it. A chord the desktop holds for itself moves to a free one, which
    // is stored in our settings under its key. `done` runs on the keyboard's
    // own thread.
    virtual void setUp(const std::vector<KeyChord>& chords, std::function<void(SetupOutcome)> done)
    {
        (void)chords;
        done({{}, QStringLiteral("This session's shortcuts need no setting up")});
    }
    // Takes exactly these chords (releasing any others); all or none.
    virtual std::optional<GrabFailure> grabChords(const std::vector<KeyChord>& chords) = 0;
    // Whether the chord could be taken now; takes nothing.
    virtual std::optional<QString> probeChord(const KeyChord& chord) = 0;
    virtual void releaseChords() = 0;
    // Takes or releases the digit row as wantsDigits now says.
    virtual void refreshDigitWindow() = 0;
    // Whether taking the chords and giving them back tells, at no cost,
    // whether they can be taken. Not where a bind may ask the user, or the
    // desktop keeps the chords anyway.
    virtual bool grabIsAProbe() const { return true; }
    // Whether the digit row can be taken for the paste stage at all; where
    // it cannot, the paste chord opens the slot chooser instead.
    virtual bool takesDigits() const { return true; }

    // The X11 keyboard, which also types (its grabs must step aside for
    // the keys it sends); handlers are called on its thread from now on.
    struct X11 {
        std::shared_ptr<GlobalKeyboard> chords;
        std::shared_ptr<KeyTyper> typer;
    };
    static X11 createX11(Handlers handlers);
    // Bindings made over sway's IPC socket; `typer` hands on a key that a
    // binding of the paste stage swallowed but the application must get.
    static std::shared_ptr<GlobalKeyboard> createSway(Handlers handlers, const QString& socketPath,
                                                      std::shared_ptr<KeyTyper> typer);
    // Global shortcuts registered with KDE's KGlobalAccel over the session
    // bus, component "corvelle"; `typer` hands on the Escape that ends the
    // paste stage, which KGlobalAccel swallows.
    static std::shared_ptr<GlobalKeyboard> createKGlobalAccel(Handlers handlers, std::shared_ptr<KeyTyper> typer);
    // Custom keybindings in GNOME's keyboard settings that run `corvelle
    // save`, `choose` and `toggle`: presses reach the application as those
    // commands, not through the handlers. Set up only with the user's
    // consent; from then on the chords are kept in step both ways.
    static std::shared_ptr<GlobalKeyboard> createGnomeKeybindings(Handlers handlers);
    // Shortcuts bound through the desktop portal's GlobalShortcuts interface
    // (GNOME 48 and later, KDE Plasma), one session kept for the run. The
    // desktop may ask the user first: grabChords waits only for the quick
    // calls before the dialog and succeeds; the user's answer is waited for
    // on the keyboard's own thread up to `answerLimit`, and a refusal, no
    // answer, or the desktop ending the grant later arrives as
    // connectionLost, with the reason in unavailableReason. Those hold for
    // the run: the user is not asked again until Corvelle starts anew. The
    // portal leaving the bus also arrives as connectionLost; then the next
    // grabChords binds anew with the portal that took its place.
    // releaseChords closes the session; while the desktop still waits for
    // the user, the session is closed (or kept) once the answer is in, so
    // a release and grab in quick succession ask the user once. No digit
    // row: the paste chord opens the slot chooser.
    static std::shared_ptr<GlobalKeyboard> createGlobalShortcutsPortal(
        Handlers handlers, std::chrono::seconds answerLimit = std::chrono::seconds(60));
};

}  // namespace corvelle
