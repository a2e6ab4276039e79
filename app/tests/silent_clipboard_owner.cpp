// SPDX-License-Identifier: MIT
// A clipboard owner that never delivers: it takes the CLIPBOARD selection,
// lists text and a score of image types, and then, asked for any of them,
// either says nothing ("silent") or starts an incremental transfer and
// never sends a piece ("stalled"). Prints "ready" once it owns the
// clipboard; runs until killed.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
}

}  // namespace

int main(int argc, char* argv[])
{
    const bool stalled = argc > 1 && std::string(argv[1]) == "stalled";
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);

    const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
    const xcb_atom_t targets = atom(c, "TARGETS");
    const xcb_atom_t incr = atom(c, "INCR");
    std::vector<xcb_atom_t> offered = {targets, atom(c, "UTF8_STRING")};
    for (const char* type : {"png", "jpeg", "bmp", "gif", "tiff", "webp", "x-icon", "x-portable-pixmap", "x-xbitmap",
                             "x-xpixmap", "x-portable-graymap", "x-portable-bitmap", "avif", "heic", "jp2", "x-tga",
                             "vnd.microsoft.icon", "svg+xml", "x-bmp", "x-win-bitmap"})
        offered.push_back(atom(c, ("image/" + std::string(type)).c_str()));

    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    if (!owner || owner->owner != window)
        return 1;
    std::free(owner);
    std::printf("ready\n");
    std::fflush(stdout);

    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
            const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
            const bool list = request->target == targets;
            if (list || stalled) {
                if (list)
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM,
                                        32, offered.size(), offered.data());
                else {
                    const std::uint32_t size = 100 * 1024 * 1024;
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, incr, 32, 1,
                                        &size);
                }
                xcb_selection_notify_event_t notify = {};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request->time;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                notify.property = request->property;
                xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
                xcb_flush(c);
            }
        }
        std::free(event);
    }
    return 0;
}
