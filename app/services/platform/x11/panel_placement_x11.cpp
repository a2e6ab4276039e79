// SPDX-License-Identifier: MIT
#include "services/platform/panel_placement.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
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

// Startup-notification messages travel in pieces of 20 bytes: the first
// with type _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO, the text
// ending with its NUL.
void sendStartupMessage(xcb_connection_t* connection, xcb_window_t from, const QByteArray& message)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return;
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    const QByteArray text = message + '\0';
    for (qsizetype offset = 0; offset < text.size(); offset += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = from;
        event.type = offset == 0 ? begin : more;
        std::memcpy(event.data.data8, text.constData() + offset, std::size_t(std::min<qsizetype>(20, text.size() - offset)));
        xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
    }
}

class X11PanelPlacement final : public PanelPlacement {
public:
    void applyBeforeShow(QWindow& window) override;
    void applyActivationToken(QWindow& window, const QString& token) override;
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
    // Qt makes a tool window without a parent transient for its client
    // leader, an unmapped 1x1 window, which Mutter rejects with a warning
    // on every map. A plain top-level, typed a utility window below, is the
    // same to a window manager without the false parent.
    if (window.type() == Qt::Tool)
        window.setFlags((window.flags() & ~Qt::WindowType_Mask) | Qt::Window);
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t id = xcb_window_t(window.winId());

    // Qt types a plain top-level a normal window when it creates it, and
    // leaves the type alone after that.
    const xcb_atom_t utility = atom(connection, "_NET_WM_WINDOW_TYPE_UTILITY");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &utility);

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

void X11PanelPlacement::applyActivationToken(QWindow& window, const QString& token)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || token.isEmpty())
        return;
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t id = xcb_window_t(window.winId());
    // The window manager lets a window take the focus when it names the
    // startup sequence of the launch the user just made (Mutter treats a
    // Wayland activation token as one such sequence).
    const QByteArray startupId = token.toUtf8();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_STARTUP_ID"),
                        atom(connection, "UTF8_STRING"), 8, uint32_t(startupId.size()), startupId.constData());
    // The launch is over once our window shows: ends the busy pointer.
    QByteArray quoted = startupId;
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    sendStartupMessage(connection, id, "remove: ID=\"" + quoted + '"');
    xcb_flush(connection);
}

}  // namespace corvelle
