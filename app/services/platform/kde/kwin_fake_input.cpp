// SPDX-License-Identifier: MIT
#include "services/platform/kde/kwin_fake_input.h"

#include "fake-input-client-protocol.h"
#include "keystate-client-protocol.h"
#include "services/platform/wayland/wayland_connection.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace corvelle {

namespace {

using Clock = KwinFakeInput::Clock;

// keyboard_key came with version 4 (KWin 5.27).
constexpr std::uint32_t keysVersion = 4;

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    static_cast<KwinFakeInput*>(data)->announce(registry, name, interface, version);
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

// The key state reports modifiers from version 5 on (KWin 6); the numbers
// are the protocol's, spelled out here as older protocol files lack them.
constexpr std::uint32_t modifiersVersion = 5;
constexpr std::uint32_t statePressed = 3;

unsigned modifierOf(std::uint32_t key)
{
    using M = KwinFakeInput::Modifier;
    switch (key) {
    case 3: return M::alt;
    case 4: return M::control;
    case 5: return M::shift;
    case 6: return M::meta;
    case 7: return M::altGr;
    default: return 0;
    }
}

void onKeyState(void* data, org_kde_kwin_keystate*, std::uint32_t key, std::uint32_t state)
{
    static_cast<KwinFakeInput*>(data)->keyStateChanged(key, state);
}

const org_kde_kwin_keystate_listener keyStateListener = {onKeyState};

}  // namespace

KwinFakeInput::KwinFakeInput(wl_display* display) : display_(display) {}

KwinFakeInput::~KwinFakeInput()
{
    if (keyState_)
        org_kde_kwin_keystate_destroy(keyState_);
    if (fakeInput_)
        org_kde_kwin_fake_input_destroy(fakeInput_);
    if (registry_)
        wl_registry_destroy(registry_);
    // Closing the connection is enough for KWin to drop what we made.
    wl_display_disconnect(display_);
}

std::unique_ptr<KwinFakeInput> KwinFakeInput::connect(const std::string& application, const std::string& reason,
                                                      Clock::time_point deadline, std::string& error)
{
    // A server of our own uid only, so no other user's program can learn
    // the keys we type.
    wl_display* display = wayland_connection::connectToOwnDisplay(error);
    if (!display)
        return nullptr;
    std::unique_ptr<KwinFakeInput> input(new KwinFakeInput(display));
    input->registry_ = wl_display_get_registry(display);
    wl_registry_add_listener(input->registry_, &registryListener, input.get());
    if (!input->roundTrip(deadline, error))
        return nullptr;
    // KWin announces the global only to the programs it lets type: one
    // whose installed desktop file lists org_kde_kwin_fake_input in
    // X-KDE-Wayland-Interfaces. Anything else never sees it.
    if (!input->fakeInput_) {
        error = "The compositor does not let this program type keys: it offers no org_kde_kwin_fake_input "
                "(KWin offers it only to programs whose installed desktop file lists it in "
                "X-KDE-Wayland-Interfaces)";
        return nullptr;
    }
    if (input->fakeInputVersion_ < keysVersion) {
        error = "The compositor's fake input (version " + std::to_string(input->fakeInputVersion_) +
                ") cannot type keys: version 4 (KWin 5.27) is needed";
        return nullptr;
    }
    org_kde_kwin_fake_input_authenticate(input->fakeInput_, application.c_str(), reason.c_str());
    if (!input->roundTrip(deadline, error))
        return nullptr;
    return input;
}

void KwinFakeInput::announce(wl_registry* registry, std::uint32_t name, const char* interface,
                             std::uint32_t version)
{
    if (!keyState_ && version >= modifiersVersion && std::strcmp(interface, org_kde_kwin_keystate_interface.name) == 0) {
        keyState_ = static_cast<org_kde_kwin_keystate*>(
            wl_registry_bind(registry, name, &org_kde_kwin_keystate_interface, modifiersVersion));
        org_kde_kwin_keystate_add_listener(keyState_, &keyStateListener, this);
        return;
    }
    if (fakeInput_ || std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0)
        return;
    fakeInputVersion_ = std::min(version, keysVersion);
    fakeInput_ = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, fakeInputVersion_));
}

bool KwinFakeInput::send(const std::vector<KeyEvent>& keys, Clock::time_point deadline, std::string& error)
{
    for (const KeyEvent& key : keys)
        org_kde_kwin_fake_input_keyboard_key(fakeInput_, key.evdevCode, key.pressed ? 1 : 0);
    return roundTrip(deadline, error);
}

void KwinFakeInput::keyStateChanged(std::uint32_t key, std::uint32_t state)
{
    const unsigned modifier = modifierOf(key);
    held_ = state == statePressed ? held_ | modifier : held_ & ~modifier;
}

KwinFakeInput::ModifierWait KwinFakeInput::waitUntilReleased(unsigned modifiers, Clock::time_point deadline,
                                                             std::string& error)
{
    if (!keyState_)
        return ModifierWait::unknown;
    // KWin answers with every key's state, and again at each change.
    org_kde_kwin_keystate_fetchStates(keyState_);
    if (!roundTrip(deadline, error))
        return ModifierWait::failed;
    while (held_ & modifiers) {
        pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
        if (::poll(&readable, 1, wayland_connection::msUntil(deadline)) <= 0)
            return ModifierWait::stillHeld;
        if (!wayland_connection::dispatchWithoutWaiting(display_)) {
            error = wayland_connection::errorOf(display_);
            return ModifierWait::failed;
        }
    }
    return ModifierWait::released;
}

bool KwinFakeInput::click(double x, double y, Clock::time_point deadline, std::string& error)
{
    org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput_, wl_fixed_from_double(x), wl_fixed_from_double(y));
    org_kde_kwin_fake_input_button(fakeInput_, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    org_kde_kwin_fake_input_button(fakeInput_, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    return roundTrip(deadline, error);
}

bool KwinFakeInput::roundTrip(Clock::time_point deadline, std::string& error)
{
    return wayland_connection::roundTrip(display_, deadline, error);
}

}  // namespace corvelle
