#pragma once

#include "services/key_chord.h"

#include <QString>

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
};

// The system-wide keyboard: chords taken from every other program, the digit
// row taken only while wanted, keys injected as if typed, the bell. Works on
// its own thread and display connection; the handlers run on that thread and
// must answer at once.
class GlobalKeyboard {
public:
    struct Handlers {
        // Decides at once; defers everything else to the main thread.
        std::function<void(const GlobalKeyPress&)> keyPressed;
        // Whether the digit row should be taken now; asked after every press.
        std::function<bool()> wantsDigits;
        // The display connection broke: nothing works from now on.
        std::function<void()> connectionLost;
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
    // Takes exactly these chords (releasing any others); all or none.
    virtual std::optional<GrabFailure> grabChords(const std::vector<KeyChord>& chords) = 0;
    // Whether the chord could be taken now; takes nothing.
    virtual std::optional<QString> probeChord(const KeyChord& chord) = 0;
    virtual void releaseChords() = 0;
    // Takes or releases the digit row as wantsDigits now says.
    virtual void refreshDigitWindow() = 0;
    // Types Ctrl+<key> with Ctrl the only modifier down, whatever the user holds.
    virtual void typeWithCtrl(std::uint32_t keysym) = 0;
    virtual void beep() = 0;

    // The X11 keyboard; handlers are called on its thread from now on.
    static std::unique_ptr<GlobalKeyboard> createX11(Handlers handlers);
};

}  // namespace corvelle
