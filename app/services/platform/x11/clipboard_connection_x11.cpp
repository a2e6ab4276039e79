// SPDX-License-Identifier: MIT
#include "services/platform/clipboard_connection.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace corvelle {

namespace {

using Clock = std::chrono::steady_clock;

// More than any owner offers; a longer list is cut here.
constexpr int maxTargets = 256;

template <class T>
struct Freed {
    T* p = nullptr;
    Freed() = default;
    explicit Freed(T* q) : p(q) {}
    Freed(Freed&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    Freed& operator=(Freed&& other) noexcept
    {
        std::swap(p, other.p);
        return *this;
    }
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

std::uint32_t wordsFor(qsizetype bytes)
{
    return std::uint32_t(std::min<qsizetype>((bytes + 3) / 4, std::numeric_limits<std::uint32_t>::max() / 4));
}

class X11ClipboardConnection final : public ClipboardConnection {
public:
    X11ClipboardConnection(xcb_connection_t* connection, xcb_window_t root) : c_(connection)
    {
        window_ = xcb_generate_id(c_);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        incr_ = atom("INCR");
        property_ = atom("CORVELLE_CLIPBOARD_READ");
    }

    ~X11ClipboardConnection() override { xcb_disconnect(c_); }

    QStringList formats(Deadline deadline) override
    {
        const auto data = convert(targets_, maxTargets * 4, deadline);
        if (!data)
            return {};
        const auto count = std::min<qsizetype>(data->bytes.size() / 4, maxTargets);
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        for (qsizetype i = 0; i < count; ++i) {
            xcb_atom_t target;
            std::memcpy(&target, data->bytes.constData() + i * 4, 4);
            cookies.push_back(xcb_get_atom_name(c_, target));
        }
        QStringList names;
        for (const auto& cookie : cookies) {
            Freed<xcb_get_atom_name_reply_t> reply{xcb_get_atom_name_reply(c_, cookie, nullptr)};
            if (reply)
                names << QString::fromLatin1(xcb_get_atom_name_name(reply.p), xcb_get_atom_name_name_length(reply.p));
        }
        return names;
    }

    std::optional<Data> read(const QString& format, qsizetype maxBytes, Deadline deadline) override
    {
        const xcb_atom_t target = atom(format.toLatin1());
        if (target == XCB_NONE)
            return std::nullopt;
        return convert(target, maxBytes, deadline);
    }

    bool watchOwner() override
    {
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
        if (!xfixes || !xfixes->present)
            return false;
        Freed<xcb_xfixes_query_version_reply_t> version{xcb_xfixes_query_version_reply(
            c_, xcb_xfixes_query_version(c_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr)};
        if (!version || version->major_version < 1)
            return false;
        xfixesEvents_ = xfixes->first_event;
        xcb_xfixes_select_selection_input(c_, window_, clipboard_, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        // A round trip: the server watches once it answers.
        Freed<xcb_get_input_focus_reply_t> focus{xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)};
        return bool(focus);
    }

    bool usePrimarySelection() override
    {
        clipboard_ = XCB_ATOM_PRIMARY;
        return true;
    }

    bool waitForNewOwner(Deadline deadline) override
    {
        if (!xfixesEvents_)
            return false;
        return bool(waitForEvent(deadline, [this](const xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != *xfixesEvents_ + XCB_XFIXES_SELECTION_NOTIFY)
                return false;
            const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
            return notify->selection == clipboard_ && notify->owner != XCB_NONE;
        }));
    }

private:
    xcb_atom_t atom(const QByteArray& name)
    {
        Freed<xcb_intern_atom_reply_t> reply{
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(name.size()), name.constData()), nullptr)};
        return reply ? reply->atom : XCB_NONE;
    }

    // Asks the owner to put the clipboard in `target` on our window, then
    // takes it from there, in pieces when the owner sends it incrementally.
    std::optional<Data> convert(xcb_atom_t target, qsizetype maxBytes, Deadline deadline)
    {
        xcb_delete_property(c_, window_, property_);
        xcb_convert_selection(c_, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        const auto notified = waitForEvent(deadline, [this](const xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            return notify->requestor == window_ && notify->selection == clipboard_;
        });
        if (!notified || reinterpret_cast<const xcb_selection_notify_event_t*>(notified.p)->property == XCB_NONE)
            return std::nullopt;

        Freed<xcb_get_property_reply_t> first = property(false, wordsFor(maxBytes));
        if (!first)
            return std::nullopt;
        if (first->type != incr_) {
            Data data = take(first, maxBytes);
            xcb_delete_property(c_, window_, property_);
            xcb_flush(c_);
            return data;
        }

        // Deleting the property asks the owner for the first piece; each
        // piece taken away asks for the next; an empty one ends the transfer.
        xcb_delete_property(c_, window_, property_);
        xcb_flush(c_);
        Data data;
        while (true) {
            const auto piece = waitForEvent(deadline, [this](const xcb_generic_event_t* event) {
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                return change->window == window_ && change->atom == property_ && change->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!piece)
                return std::nullopt;
            Freed<xcb_get_property_reply_t> reply = property(true, wordsFor(maxBytes - data.bytes.size()) + 1);
            if (!reply)
                return std::nullopt;
            if (xcb_get_property_value_length(reply.p) == 0)
                return data;
            const Data more = take(reply, maxBytes - data.bytes.size());
            data.bytes += more.bytes;
            if (more.cut) {
                // What is left is never asked for: the owner gives up when
                // this connection and its window go.
                data.cut = true;
                return data;
            }
            xcb_flush(c_);
        }
    }

    Freed<xcb_get_property_reply_t> property(bool remove, std::uint32_t words)
    {
        return Freed<xcb_get_property_reply_t>{xcb_get_property_reply(
            c_, xcb_get_property(c_, remove, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr)};
    }

    static Data take(const Freed<xcb_get_property_reply_t>& reply, qsizetype maxBytes)
    {
        const qsizetype length = xcb_get_property_value_length(reply.p);
        Data data;
        data.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.p)), std::min(length, maxBytes));
        data.cut = length > maxBytes || reply->bytes_after > 0;
        return data;
    }

    template <class Wanted>
    Freed<xcb_generic_event_t> waitForEvent(Deadline deadline, Wanted wanted)
    {
        while (true) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                Freed<xcb_generic_event_t> owned{event};
                if (wanted(event))
                    return owned;
            }
            if (xcb_connection_has_error(c_))
                return {};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return {};
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, int(std::min<long long>(left, 1000)));
        }
    }

    xcb_connection_t* c_;
    xcb_window_t window_;
    xcb_atom_t clipboard_;
    xcb_atom_t targets_;
    xcb_atom_t incr_;
    xcb_atom_t property_;
    std::optional<std::uint8_t> xfixesEvents_;  // the first event number of XFixes, once watching
};

}  // namespace

ClipboardConnection::Opened ClipboardConnection::openX11()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return {nullptr, QStringLiteral("No X display")};
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return {nullptr, QStringLiteral("Cannot open the X display")};
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return {nullptr, QStringLiteral("Cannot open the X display")};
    }
    return {std::make_unique<X11ClipboardConnection>(connection, screens.data->root), QString()};
}

}  // namespace corvelle
