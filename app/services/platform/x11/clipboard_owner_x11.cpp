// SPDX-License-Identifier: MIT
#include "services/platform/clipboard_owner.h"
#include "services/platform/shared/clipboard_serving.h"

#include <QDebug>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply: a reply waited for with a time limit

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace corvelle {

namespace {

using namespace clipboard_serving;

// One requestor's text in pieces (INCR): each piece follows when the
// requestor deletes the last one from its property.
struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    QByteArray bytes;
    qsizetype sent = 0;
    bool ended = false;  // the empty piece that ends it has gone
    Clock::time_point deadline{};  // set as it starts
};

// The CLIPBOARD selection served on a display connection of its own: ours
// from the moment the server confirms it until another program takes it. A
// requestor that stalls costs only its own transfer.
//
// On quitting, the selection is simply lost: it is not handed to a
// clipboard manager, so what was pasted last is no longer on the clipboard.
class X11ClipboardServer final : public ClipboardServer {
public:
    void open() override
    {
        if (connect())
            return;
        // Every offer fails, said once.
        close();
        qWarning().noquote() << "Cannot serve the clipboard: the X display cannot be opened";
    }

    void addDescriptors(std::vector<pollfd>& fds) override
    {
        if (c_)
            fds.push_back({xcb_get_file_descriptor(c_), POLLIN, 0});
    }

    int msUntilNextDeadline() const override { return transfers_.msUntilNextDeadline(); }

    void serve() override
    {
        if (!c_)
            return;
        dispatchEvents();
        transfers_.dropExpired("A clipboard transfer in pieces was dropped: the requestor stopped taking them",
                               [this](const Transfer& t) { unwatchUnlessServing(t.requestor); });
        xcb_flush(c_);
    }

    void close() override
    {
        if (c_)
            xcb_disconnect(c_);
        c_ = nullptr;
    }

    // Takes the selection with the text and returns whether the server
    // says it is ours.
    bool take(const QString& text, bool secret) override
    {
        if (!c_ || xcb_connection_has_error(c_))
            return false;
        const auto deadline = Clock::now() + offerLimit;
        // The server's time, from a change to our own window: a selection
        // taken at CurrentTime could not say when it was taken.
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, timestampProperty_, integer_, 32, 0, nullptr);
        xcb_flush(c_);
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        const bool stamped = pumpUntil(deadline, [&](const xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (change->window != window_ || change->atom != timestampProperty_)
                return false;
            time = change->time;
            return true;
        });
        if (!stamped)
            return false;

        utf8_ = text.toUtf8();
        latin1_ = text.toLatin1();
        secret_ = secret;
        ownedSince_ = time;
        owned_ = true;
        xcb_set_selection_owner(c_, window_, clipboard_, time);
        const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(c_, clipboard_);
        xcb_flush(c_);
        xcb_get_selection_owner_reply_t* reply = nullptr;
        const bool answered = pumpUntil(deadline, [&](const xcb_generic_event_t*) { return false; },
                                        [&] { return xcb_poll_for_reply(c_, cookie.sequence, reinterpret_cast<void**>(&reply), nullptr) != 0; });
        const bool ours = answered && reply && reply->owner == window_;
        std::free(reply);
        if (!ours)
            dropText();
        return ours;
    }

private:
    bool connect()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return false;
        int screenNumber = 0;
        c_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c_)) {
            xcb_disconnect(c_);
            c_ = nullptr;
            return false;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem) {
            xcb_disconnect(c_);
            c_ = nullptr;
            return false;
        }
        window_ = xcb_generate_id(c_);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        // What one request may carry without BIG-REQUESTS, as the toolkits
        // reckon it: a larger text goes in pieces of this size.
        pieceBytes_ = qsizetype(xcb_get_setup(c_)->maximum_request_length) * 4 - 100;
        const char* names[] = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "INCR", "ATOM", "INTEGER",
                               "UTF8_STRING", "text/plain;charset=utf-8", "STRING", secretHintType,
                               "CORVELLE_TIMESTAMP"};
        xcb_intern_atom_cookie_t cookies[std::size(names)];
        for (std::size_t i = 0; i < std::size(names); ++i)
            cookies[i] = xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(names[i])), names[i]);
        xcb_atom_t* atoms[] = {&clipboard_, &targets_, &timestamp_, &incr_, &atomType_, &integer_,
                               &utf8String_, &textPlainUtf8_, &string_, &passwordHint_, &timestampProperty_};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookies[i], nullptr);
            *atoms[i] = reply ? reply->atom : XCB_NONE;
            std::free(reply);
        }
        xcb_flush(c_);
        return !xcb_connection_has_error(c_) && clipboard_ != XCB_NONE;
    }

    void dropText()
    {
        owned_ = false;
        utf8_.clear();
        latin1_.clear();
    }

    void dispatchEvents()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            handleEvent(event);
            std::free(event);
        }
    }

    // Serves events until `wanted` takes one or `answered` says a reply is
    // in, or the deadline passes: whether it came.
    template <class Wanted, class Answered = bool (*)()>
    bool pumpUntil(Clock::time_point deadline, Wanted wanted, Answered answered = [] { return false; })
    {
        while (true) {
            // Reading events also files the replies that came with them.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const bool found = wanted(event);
                if (!found)
                    handleEvent(event);
                std::free(event);
                if (found)
                    return true;
            }
            if (answered())
                return true;
            if (xcb_connection_has_error(c_))
                return false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, int(std::min<long long>(left, 100)));
        }
    }

    void handleEvent(const xcb_generic_event_t* event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
            answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
            break;
        case XCB_SELECTION_CLEAR: {
            const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
            // Another program took it: its text is the clipboard now. A
            // clear older than our ownership is of a take we have undone.
            if (clear->selection == clipboard_ && clear->time > ownedSince_)
                dropText();
            break;
        }
        case XCB_PROPERTY_NOTIFY:
            sendNextPiece(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
            break;
        default:
            break;  // errors about requestors that went away among them
        }
    }

    void answer(const xcb_selection_request_event_t& request)
    {
        // Clients from before ICCCM 2 name no property: the target is used.
        const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
        const bool served = owned_ && request.selection == clipboard_
                            && (request.time == XCB_CURRENT_TIME || request.time >= ownedSince_)
                            && serve(request.requestor, request.target, property);
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = served ? property : XCB_NONE;
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    }

    // Puts the text in `target` on the requestor's property, or starts
    // sending it in pieces; false for a target we do not offer.
    bool serve(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property)
    {
        if (target == targets_) {
            std::vector<xcb_atom_t> offered = {targets_, timestamp_, utf8String_, textPlainUtf8_, string_};
            if (secret_)
                offered.push_back(passwordHint_);
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, atomType_, 32,
                                std::uint32_t(offered.size()), offered.data());
            return true;
        }
        if (target == timestamp_) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, integer_, 32, 1, &ownedSince_);
            return true;
        }
        if (target == passwordHint_ && secret_)
            return put(requestor, property, target, QByteArray(secretHintValue));
        if (target == utf8String_ || target == textPlainUtf8_)
            return put(requestor, property, target, utf8_);
        if (target == string_)
            return put(requestor, property, target, latin1_);
        return false;
    }

    bool put(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const QByteArray& bytes)
    {
        if (bytes.size() <= pieceBytes_) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8, std::uint32_t(bytes.size()),
                                bytes.constData());
            return true;
        }
        if (transfers_.full())
            return false;
        // The requestor's deletions of the property ask for each piece.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, &events);
        const std::uint32_t size = std::uint32_t(std::min<qsizetype>(bytes.size(), UINT32_MAX));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
        transfers_.start({requestor, property, type, bytes});
        return true;
    }

    void sendNextPiece(const xcb_property_notify_event_t& change)
    {
        if (change.state != XCB_PROPERTY_DELETE)
            return;
        auto& list = transfers_.list();
        const auto transfer = std::find_if(list.begin(), list.end(), [&](const Transfer& t) {
            return t.requestor == change.window && t.property == change.atom;
        });
        if (transfer == list.end())
            return;
        if (transfer->ended) {
            endTransfer(transfer);
            return;
        }
        const qsizetype length = std::min(pieceBytes_, transfer->bytes.size() - transfer->sent);
        // The last piece is an empty one.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, transfer->requestor, transfer->property, transfer->type, 8,
                            std::uint32_t(length), transfer->bytes.constData() + transfer->sent);
        transfer->sent += length;
        transfer->ended = length == 0;
    }

    void endTransfer(Transfers<Transfer>::List::iterator transfer)
    {
        const xcb_window_t requestor = transfer->requestor;
        transfers_.list().erase(transfer);
        unwatchUnlessServing(requestor);
    }

    // Our interest in the requestor's window, and only ours, ends once no
    // transfer to it is left.
    void unwatchUnlessServing(xcb_window_t requestor)
    {
        const auto& list = transfers_.list();
        if (std::any_of(list.begin(), list.end(), [&](const Transfer& t) { return t.requestor == requestor; }))
            return;
        const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, &none);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    qsizetype pieceBytes_ = 0;
    xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, timestamp_ = XCB_NONE, incr_ = XCB_NONE, atomType_ = XCB_NONE, integer_ = XCB_NONE, utf8String_ = XCB_NONE,
               textPlainUtf8_ = XCB_NONE, string_ = XCB_NONE, passwordHint_ = XCB_NONE,
               timestampProperty_ = XCB_NONE;
    bool owned_ = false;
    xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
    QByteArray utf8_;
    QByteArray latin1_;
    bool secret_ = false;
    Transfers<Transfer> transfers_;
};

}  // namespace

std::unique_ptr<ClipboardOwner> ClipboardOwner::createX11()
{
    return serveClipboard(std::make_unique<X11ClipboardServer>());
}

}  // namespace corvelle
