// SPDX-License-Identifier: MIT
#include "daemon_session.h"

#include "corvelle/connection_trust.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <optional>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace corvelle::cli {

namespace {

// Far above any state the daemon sends (a thousand staged images with
// thumbnails is about 15 MB), and still a bound on what one reply may cost.
constexpr std::size_t max_reply_bytes = 128 * 1024 * 1024;

Reply unreachable(std::string why) { return Reply{Reply::Outcome::unreachable, nullptr, std::move(why)}; }

}  // namespace

// The steps run as asynchronous operations on a private io_context, each
// driven until it completes or the session's deadline passes: Beast's
// blocking calls have no time limit.
struct DaemonSession::Connection {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    std::uint16_t port;
    std::chrono::milliseconds time_limit;
    std::chrono::steady_clock::time_point deadline;
    std::optional<std::string> failure;  // set once: every later request reports it
    unsigned next_id = 0;

    Connection(std::uint16_t p, std::chrono::milliseconds limit)
        : port(p), time_limit(limit)
    {
    }

    // A polite close, so the daemon logs a goodbye rather than a lost peer.
    ~Connection()
    {
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        if (!failure && ws.is_open())
            wait_for([&](auto handler) { ws.async_close(websocket::close_code::normal, handler); });
    }

    // Starts one operation and runs the loop until its handler ran; an
    // expired deadline closes the socket, which ends the operation.
    template <class Start>
    error_code wait_for(Start start)
    {
        // Shared: an operation cut off by the deadline may still complete later.
        auto result = std::make_shared<std::optional<error_code>>();
        start([result](error_code ec, auto&&...) { *result = ec; });
        ioc.restart();
        const auto now = std::chrono::steady_clock::now();
        if (now < deadline)
            ioc.run_for(deadline - now);
        if (*result)
            return **result;
        beast::get_lowest_layer(ws).socket().close();
        return asio::error::timed_out;
    }

    void fail(std::string_view step, error_code ec)
    {
        if (ec == asio::error::timed_out)
            failure = std::string(step) + ": no answer in time";
        else
            failure = std::string(step) + ": " + ec.message();
    }

    void do_connect()
    {
        const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
        if (auto ec = wait_for([&](auto handler) { beast::get_lowest_layer(ws).async_connect(endpoint, handler); }))
            return fail("cannot connect to the daemon on 127.0.0.1:" + std::to_string(port), ec);
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        do_check_owner();
    }

    // Not one byte to a program of another user: the handshake already
    // names us, and the requests carry the user's text.
    void do_check_owner()
    {
        if (auto refusal = connection_refusal(beast::get_lowest_layer(ws).socket(), port)) {
            error_code ec;
            beast::get_lowest_layer(ws).socket().close(ec);
            failure = std::move(*refusal);
            return;
        }
        do_handshake();
    }

    void do_handshake()
    {
        ws.read_message_max(max_reply_bytes);
        const std::string host = "127.0.0.1:" + std::to_string(port);
        if (auto ec = wait_for([&](auto handler) { ws.async_handshake(host, "/", handler); }))
            fail("the daemon refused the connection", ec);
    }

    Reply do_request(std::string_view method, json::object payload)
    {
        const std::string id = "cli-" + std::to_string(++next_id);
        const std::string frame = json::serialize(
            json::object{{"id", id}, {"type", "request"}, {"method", method}, {"payload", std::move(payload)}});
        if (frame.size() > max_frame_bytes)
            return Reply{Reply::Outcome::refused, nullptr,
                         "the request is " + std::to_string(frame.size()) + " bytes; the daemon reads at most " +
                             std::to_string(max_frame_bytes)};
        ws.text(true);
        if (auto ec = wait_for([&](auto handler) { ws.async_write(asio::buffer(frame), handler); })) {
            fail("sending to the daemon", ec);
            return unreachable(*failure);
        }
        return do_read_until(id);
    }

    Reply do_read_until(const std::string& id)
    {
        for (;;) {
            beast::flat_buffer buffer;
            if (auto ec = wait_for([&](auto handler) { ws.async_read(buffer, handler); })) {
                fail("waiting for the daemon's answer", ec);
                return unreachable(*failure);
            }
            if (auto reply = on_frame(beast::buffers_to_string(buffer.data()), id))
                return std::move(*reply);
        }
    }

    // A frame that is not our response (an event, another id) is passed over.
    static std::optional<Reply> on_frame(const std::string& text, const std::string& id)
    {
        error_code ec;
        json::value frame = json::parse(text, ec);
        const json::object* object = ec ? nullptr : frame.if_object();
        if (!object)
            return Reply{Reply::Outcome::refused, nullptr, "the daemon sent a frame that is not a JSON object"};
        const json::value* type = object->if_contains("type");
        const json::value* frame_id = object->if_contains("id");
        if (!type || *type != "response" || !frame_id || !frame_id->is_string() || frame_id->as_string() != id)
            return std::nullopt;
        if (const json::value* error = object->if_contains("error"); error && error->is_object()) {
            const json::value* message = error->as_object().if_contains("message");
            return Reply{Reply::Outcome::refused, nullptr,
                         message && message->is_string() ? std::string(message->as_string()) : "the daemon refused"};
        }
        const json::value* payload = object->if_contains("payload");
        return Reply{Reply::Outcome::answered, payload ? *payload : json::value(nullptr), {}};
    }
};

DaemonSession::DaemonSession(std::uint16_t port, std::chrono::milliseconds time_limit)
    : connection_(std::make_unique<Connection>(port, time_limit))
{
}

DaemonSession::~DaemonSession() = default;

Reply DaemonSession::request(std::string_view method, json::object payload)
{
    connection_->deadline = std::chrono::steady_clock::now() + connection_->time_limit;
    if (!connection_->failure && !connection_->ws.is_open())
        connection_->do_connect();
    if (connection_->failure)
        return unreachable(*connection_->failure);
    return connection_->do_request(method, std::move(payload));
}

}  // namespace corvelle::cli
