#include "services/platform/panel_placement.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace corvelle {

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return value;
}

class X11PanelPlacement final : public PanelPlacement {
public:
    void applyBeforeShow(QWindow& window) override;
};

}  // namespace

std::unique_ptr<PanelPlacement> PanelPlacement::createX11()
{
    return std::make_unique<X11PanelPlacement>();
}

void X11PanelPlacement::applyBeforeShow(QWindow& window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t id = xcb_window_t(window.winId());

    // A withdrawn window's states are whatever it carries when it is mapped
    // again, and window managers drop them on withdrawal: set them on every
    // show. Qt adds its own (ABOVE for stay-on-top) to this list.
    const std::array<xcb_atom_t, 4> states = {
        atom(connection, "_NET_WM_STATE_ABOVE"),
        atom(connection, "_NET_WM_STATE_STICKY"),
        atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
        atom(connection, "_NET_WM_STATE_SKIP_PAGER"),
    };
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.data());
    // Sticky keeps the position fixed; this puts the panel on all desktops.
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                        32, 1, &allDesktops);
    xcb_flush(connection);
}

}  // namespace corvelle
