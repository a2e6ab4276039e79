// SPDX-License-Identifier: MIT
// A stand-in for Mutter, written for Corvelle's stand-in GNOME session tests
// (ui/test_gnome_session.py; the real shell's are wayland/test_gnome_app.py).
// It is a Wayland server that announces the globals Corvelle
// looks at to tell GNOME from other compositors (gtk_shell1, and none of
// data-control, virtual keyboard or KDE's), and nothing more: a client that
// binds one gets an object that answers no request.
//
// Usage: mutter_globals_standin SOCKET_NAME (in XDG_RUNTIME_DIR). Prints
// "ready" once it listens; ends on SIGTERM or SIGINT.

#include <wayland-server-core.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

namespace {

const wl_interface gtkShell{"gtk_shell1", 5, 0, nullptr, 0, nullptr};
const wl_interface seat{"wl_seat", 7, 0, nullptr, 0, nullptr};

void bind(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
{
    // The object needs no handlers: nothing calls it.
    if (!wl_resource_create(client, &gtkShell, int(version), id))
        wl_client_post_no_memory(client);
}

void bindSeat(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
{
    if (!wl_resource_create(client, &seat, int(version), id))
        wl_client_post_no_memory(client);
}

int stop(int, void* display)
{
    wl_display_terminate(static_cast<wl_display*>(display));
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOCKET_NAME\n", argv[0]);
        return 2;
    }
    wl_display* display = wl_display_create();
    if (!display || wl_display_add_socket(display, argv[1]) != 0) {
        std::perror("cannot listen");
        return 1;
    }
    wl_global_create(display, &gtkShell, 1, nullptr, bind);
    wl_global_create(display, &seat, 1, nullptr, bindSeat);
    wl_event_loop* loop = wl_display_get_event_loop(display);
    wl_event_loop_add_signal(loop, SIGTERM, stop, display);
    wl_event_loop_add_signal(loop, SIGINT, stop, display);
    std::puts("ready");
    std::fflush(stdout);
    wl_display_run(display);
    wl_display_destroy(display);
    return 0;
}
