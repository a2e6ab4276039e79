// Clicks as the user on a KWin session, through its fake input: KWin takes
// the click as a real pointer's, so it focuses the window under it as it
// would for a person (no scripting API can click).
//
//   kwin_click X Y
//
// Moves the pointer to X,Y (logical pixels of the whole desktop), presses
// and releases the left button. Exits 0 once KWin has handled the click, 1
// when it could not click, 2 on bad arguments. Needs a KWin that offers
// org_kde_kwin_fake_input (KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 in tests).

#include "fake-input-client-protocol.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// pointer_motion_absolute is new in version 3.
constexpr std::uint32_t neededVersion = 3;

struct Globals {
    org_kde_kwin_fake_input* fakeInput = nullptr;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= neededVersion)
        globals->fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, neededVersion));
}

void onGlobalRemoved(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemoved};

bool parseCoordinate(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0;
}

int click(double x, double y)
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "kwin_click: no Wayland display\n");
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    int status = 1;
    if (!globals.fakeInput) {
        std::fprintf(stderr, "kwin_click: the compositor offers no fake input (version %u)\n", neededVersion);
    } else {
        org_kde_kwin_fake_input_authenticate(globals.fakeInput, "kwin_click", "clicks for tests");
        org_kde_kwin_fake_input_pointer_motion_absolute(globals.fakeInput, wl_fixed_from_double(x),
                                                        wl_fixed_from_double(y));
        org_kde_kwin_fake_input_button(globals.fakeInput, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        org_kde_kwin_fake_input_button(globals.fakeInput, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
        // The round trip returns once KWin has handled every request before it.
        status = wl_display_roundtrip(display) < 0 ? 1 : 0;
        org_kde_kwin_fake_input_destroy(globals.fakeInput);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    double x = 0;
    double y = 0;
    if (argc != 3 || !parseCoordinate(argv[1], x) || !parseCoordinate(argv[2], y)) {
        std::fprintf(stderr, "usage: kwin_click X Y\n");
        return 2;
    }
    return click(x, y);
}
