// SPDX-License-Identifier: MIT
#include "main/connection.h"

#include "main/dispatch.h"
#include "main/logging.h"
#include "main/state_builders.h"
#include "main/upgrade_policy.h"
#include "corvelle/peer_credentials.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace corvelle {

namespace {

std::string text_of(const tcp::endpoint& e) { return e.address().to_string() + ":" + std::to_string(e.port()); }

std::optional<std::string_view> header(const http::request<http::empty_body>& req, http::field f)
{
    auto it = req.find(f);
    if (it == req.end())
        return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

enum class WriteKind { initial_state, response, broadcast };

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket&& socket, const tcp::endpoint& peer, ServerContext& ctx, RefusalLog& refusals)
        : ws_(std::move(socket)), ctx_(ctx), refusals_(refusals), peer_endpoint_(peer), peer_(text_of(peer))
    {
    }

    void run()
    {
        asio::dispatch(ws_.get_executor(), beast::bind_front_handler(&Connection::do_check_peer, shared_from_this()));
    }

private:
    // Only processes of our own user may talk to us: the slots can hold secrets.
    void do_check_peer()
    {
        beast::error_code ec;
        const tcp::endpoint local = socket().local_endpoint(ec);
        if (ec)
            return drop_unknown_peer(ec);
        const tcp::endpoint& peer = peer_endpoint_;
        if (!local.address().is_v4() || !peer.address().is_v4())
            return refuse_peer("peer is not an IPv4 loopback connection");
        const auto uid = loopback_peer_uid({to_in_addr(local), local.port()}, {to_in_addr(peer), peer.port()});
        if (!uid)
            if (auto left = peer_has_left())  // a client that connected and left at once
                return drop_unknown_peer(*left);
        if (!uid)
            return refuse_peer("peer's owner could not be determined");
        if (*uid != geteuid())
            return refuse_peer("peer belongs to another user");
        spdlog::info("New connection from: {}", peer_);
        do_read_upgrade();
    }

    void do_read_upgrade()
    {
        upgrade_.emplace();
        upgrade_->header_limit(8 * 1024);
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));
        http::async_read(beast::get_lowest_layer(ws_), buffer_, *upgrade_,
                         beast::bind_front_handler(&Connection::on_read_upgrade, shared_from_this()));
    }

    void on_read_upgrade(beast::error_code ec, std::size_t)
    {
        if (ec)
            return fail("Connection handler error: ", ec);
        const auto& req = upgrade_->get();
        if (auto reason = upgrade_refusal(header(req, http::field::origin), header(req, http::field::host),
                                          socket().local_endpoint(ec).port()))
            return do_refuse_upgrade(*reason);

        beast::get_lowest_layer(ws_).expires_never();
        // A time limit on the handshake only: an idle client, or one that has
        // stopped reading, keeps its connection.
        ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
        // One frame per message: a state with many thumbnails is megabytes,
        // and splitting it into 4 KB frames only costs time.
        ws_.auto_fragment(false);
        if (offers_subprotocol(header(req, http::field::sec_websocket_protocol), compact_subprotocol)) {
            form_ = FileListForm::compact;
            ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
                res.set(http::field::sec_websocket_protocol, compact_subprotocol);
            }));
        }
        ws_.async_accept(req, beast::bind_front_handler(&Connection::on_accept, shared_from_this()));
    }

    void do_refuse_upgrade(const std::string& reason)
    {
        spdlog::warn("Refused WebSocket upgrade from {}: {}", peer_, reason);
        refusal_.emplace(http::status::forbidden, upgrade_->get().version());
        refusal_->set(http::field::content_type, "text/plain");
        refusal_->keep_alive(false);
        refusal_->body() = "Forbidden\n";
        refusal_->prepare_payload();
        http::async_write(beast::get_lowest_layer(ws_), *refusal_,
                          [self = shared_from_this()](beast::error_code, std::size_t) { self->end(); });
    }

    void on_accept(beast::error_code ec)
    {
        if (ec)
            return fail("Connection handler error: ", ec);
        buffer_.consume(buffer_.size());
        // Subscribe before the first state is built so no later change is missed.
        const BroadcastSender& channel =
            form_ == FileListForm::compact ? ctx_.compact_broadcaster : ctx_.broadcaster;
        receiver_.emplace(channel.subscribe());
        receiver_->on_message([weak = weak_from_this(), ex = ws_.get_executor()] {
            asio::post(ex, [weak] {
                if (auto self = weak.lock())
                    self->do_forward_broadcast();
            });
        });
        do_send_initial_state();
    }

    // The first state is built under the lock, and the lock is let go as soon
    // as it is built: a client that does not read must not hold every other
    // client's store work. Order still holds, as this client subscribed before
    // the build and gets broadcasts only after the first state is written.
    void do_send_initial_state()
    {
        ctx_.state.lock.async_lock(ctx_.store_executor, [self = shared_from_this()](AsyncMutex::Guard guard) {
            std::optional<std::string> event;
            bool fault = false;
            try {
                auto built = build_state_event(self->ctx_.state.db, self->form_);
                if (built)
                    event = std::move(built.value());
            } catch (const std::exception& e) {
                log_panic(e.what());
                fault = true;
            }
            guard.release();
            asio::post(self->ws_.get_executor(), [self, event = std::move(event), fault]() mutable {
                self->on_initial_state(std::move(event), fault);
            });
        });
    }

    void on_initial_state(std::optional<std::string> event, bool fault)
    {
        if (fault || ended_)
            return end();
        if (!event)  // a state that cannot be built is skipped silently
            return start_serving();
        do_write(FrameText(std::move(*event)), WriteKind::initial_state);
    }

    void start_serving()
    {
        serving_ = true;
        do_read();
        do_forward_broadcast();
    }

    void do_read()
    {
        ws_.async_read(buffer_, beast::bind_front_handler(&Connection::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t)
    {
        if (ended_)
            return;
        // A client that sends its close frame and hangs up without waiting for
        // ours has still said goodbye properly.
        const bool said_goodbye = ws_.reason().code != websocket::close_code::none;
        if (ec == websocket::error::closed || ec == http::error::end_of_stream || ec == asio::error::eof ||
            (ec && said_goodbye)) {
            spdlog::info("Client disconnected");
            return end();
        }
        if (ec) {
            spdlog::warn("WebSocket error: {}", ec.message());
            return end();
        }
        if (!ws_.got_text()) {  // binary frames carry no messages
            buffer_.consume(buffer_.size());
            return do_read();
        }
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());

        // Nothing else is read or forwarded until this frame has its answer.
        handling_ = true;
        handle_message(text, ctx_, [self = shared_from_this()](Handled handled) {
            asio::post(self->ws_.get_executor(), [self, handled = std::move(handled)]() mutable {
                self->on_handled(std::move(handled));
            });
        });
    }

    void on_handled(Handled handled)
    {
        if (ended_)
            return;
        if (handled.fault)
            return end();
        if (!handled.response) {
            handling_ = false;
            do_read();
            return do_forward_broadcast();
        }
        if (writing())
            queued_response_ = std::move(*handled.response);  // after the broadcast in flight
        else
            do_write(std::move(*handled.response), WriteKind::response);
    }

    void do_forward_broadcast()
    {
        if (!serving_ || handling_ || writing() || ended_)
            return;
        if (auto received = receiver_->try_receive())
            do_write(FrameText({std::move(received->message)}), WriteKind::broadcast);
    }

    void do_write(FrameText frame, WriteKind kind)
    {
        in_flight_ = std::move(frame);
        buffers_.clear();
        for (const auto& part : in_flight_.parts)
            buffers_.push_back(asio::buffer(*part));
        ws_.text(true);
        ws_.async_write(buffers_,
                        beast::bind_front_handler(&Connection::on_write, shared_from_this(), kind));
    }

    void on_write(WriteKind kind, beast::error_code ec, std::size_t)
    {
        in_flight_ = {};
        if (ended_)
            return;
        if (ec) {
            if (kind == WriteKind::broadcast)
                return end();  // the client is gone; the read side reports it
            return fail("Connection handler error: ", ec);
        }
        if (kind == WriteKind::initial_state)
            return start_serving();
        if (queued_response_)
            return do_write(*std::exchange(queued_response_, std::nullopt), WriteKind::response);
        if (kind == WriteKind::response) {
            handling_ = false;
            do_read();
        }
        do_forward_broadcast();
    }

    void refuse_peer(std::string_view reason)
    {
        if (refusals_.admit())
            spdlog::warn("Refused connection from {}: {}", peer_, reason);
        end();
    }

    // A peer of unknown owner that is gone already: anyone can open and drop
    // connections as fast as refused ones, so it counts as a refusal.
    void drop_unknown_peer(beast::error_code ec)
    {
        if (!refusals_.admit())
            return end();
        spdlog::info("New connection from: {}", peer_);
        fail("Connection handler error: ", ec);
    }

    // Every error that ends the task passes through here.
    void fail(std::string_view prefix, beast::error_code ec)
    {
        spdlog::warn("{}{}", prefix, ec.message());
        end();
    }

    void end()
    {
        if (ended_)
            return;
        ended_ = true;
        receiver_.reset();
        beast::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    tcp::socket& socket() { return beast::get_lowest_layer(ws_).socket(); }

    // How the peer left, if it has: a close, or a reset.
    std::optional<beast::error_code> peer_has_left()
    {
        char byte;
        const ssize_t n = ::recv(socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0)
            return asio::error::eof;
        if (n < 0 && errno == ECONNRESET)
            return asio::error::connection_reset;
        return std::nullopt;
    }

    static in_addr to_in_addr(const tcp::endpoint& e)
    {
        in_addr a{};
        a.s_addr = htonl(e.address().to_v4().to_uint());
        return a;
    }

    websocket::stream<beast::tcp_stream> ws_;
    ServerContext& ctx_;
    RefusalLog& refusals_;
    const tcp::endpoint peer_endpoint_;
    const std::string peer_;  // as logged
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> upgrade_;
    std::optional<http::response<http::string_body>> refusal_;
    std::optional<BroadcastReceiver> receiver_;
    FileListForm form_ = FileListForm::full;  // as negotiated in the handshake
    bool writing() const { return !in_flight_.parts.empty(); }

    FrameText in_flight_;                     // kept alive until written; empty when no write is in flight
    std::vector<asio::const_buffer> buffers_;  // its parts, as written
    std::optional<FrameText> queued_response_;  // a response waiting for the frame in flight
    bool serving_ = false;
    bool handling_ = false;
    bool ended_ = false;
};

}  // namespace

void start_connection(tcp::socket socket, const tcp::endpoint& peer, ServerContext& ctx, RefusalLog& refusals)
{
    std::make_shared<Connection>(std::move(socket), peer, ctx, refusals)->run();
}

}  // namespace corvelle
