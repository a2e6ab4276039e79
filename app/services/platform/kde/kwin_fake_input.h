// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;
struct org_kde_kwin_keystate;

namespace corvelle {

// A connection of our own to KWin, holding its fake-input object: keys
// sent through it go through KWin's input handling as if typed on a
// keyboard (KWin runs its shortcuts on them, then the focused window gets
// them). Blocking, every wait bounded: use it on one worker thread only.
class KwinFakeInput {
public:
    using Clock = std::chrono::steady_clock;

    struct KeyEvent {
        std::uint32_t evdevCode;
        bool pressed;
    };

    // The modifiers KWin's key state reports, as bits of a mask.
    enum Modifier : unsigned {
        alt = 1u << 0,
        control = 1u << 1,
        shift = 1u << 2,
        meta = 1u << 3,
        altGr = 1u << 4,
    };

    enum class ModifierWait { released, stillHeld, unknown, failed };

    // Connects to the display WAYLAND_DISPLAY names (a server of our own
    // uid only), binds the fake input and tells KWin who asks and why.
    // Null with `error` set when that fails.
    static std::unique_ptr<KwinFakeInput> connect(const std::string& application, const std::string& reason,
                                                  Clock::time_point deadline, std::string& error);
    ~KwinFakeInput();

    KwinFakeInput(const KwinFakeInput&) = delete;
    KwinFakeInput& operator=(const KwinFakeInput&) = delete;

    // Sends the keys in order and waits until KWin has handled them. False
    // with `error` set when the connection failed (it is then of no use).
    bool send(const std::vector<KeyEvent>& keys, Clock::time_point deadline, std::string& error);
    // Waits until none of the `modifiers` (a mask of Modifier) is held on
    // any keyboard KWin has, another program's fake input among them:
    // KWin 6 lets a fake-input client release only the keys it pressed
    // itself, so a modifier held elsewhere would join the keys we type.
    // `unknown` when KWin does not tell us its key state (KWin 5.27, or
    // no grant for it); `failed` with `error` set when the connection failed.
    ModifierWait waitUntilReleased(unsigned modifiers, Clock::time_point deadline, std::string& error);
    // Moves the pointer to x,y (logical pixels of the whole desktop),
    // presses and releases the left button, and waits until KWin has
    // handled it: KWin takes it as a real pointer's click.
    bool click(double x, double y, Clock::time_point deadline, std::string& error);

    // The registry's and the key state's listeners, on the worker thread.
    void announce(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    void keyStateChanged(std::uint32_t key, std::uint32_t state);

private:
    explicit KwinFakeInput(wl_display* display);
    bool roundTrip(Clock::time_point deadline, std::string& error);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* fakeInput_ = nullptr;
    std::uint32_t fakeInputVersion_ = 0;
    org_kde_kwin_keystate* keyState_ = nullptr;  // only of a version that reports modifiers
    unsigned held_ = 0;  // the modifiers the key state last reported pressed
};

}  // namespace corvelle
