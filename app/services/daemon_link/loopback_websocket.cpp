// SPDX-License-Identifier: MIT
#include "services/daemon_link/loopback_websocket.h"

#include "corvelle/connection_trust.h"

#include <QMetaObject>
#include <QStringDecoder>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

namespace corvelle {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// Far above any state the daemon sends (nine slots at its 16 MiB frame limit
// and a long file list), and still a bound on what one frame may cost.
constexpr std::size_t maxFrameBytes = 256 * 1024 * 1024;
// A listener that accepts and never answers the upgrade holds nothing.
constexpr auto handshakeLimit = 5s;
// Going away: the daemon is told when it answers at once, and a quit never
// waits longer than this for it.
constexpr auto closeLimit = 200ms;

}  // namespace

// Everything here runs on the session's thread, except where a comment says
// otherwise; the owner hears of it through queued calls. Handlers hold the
// session by plain pointer: the owner joins the thread before the session
// goes, and the handlers never run afterwards.
struct LoopbackWebSocket::Session {
    asio::io_context ioc;
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{ioc.get_executor()};
    websocket::stream<beast::tcp_stream> ws{ioc};
    beast::flat_buffer incoming;
    std::deque<std::string> outgoing;
    bool handshaken = false;
    // Cleared once the connection is lost, refused or closing; send() reads
    // it on the owner's thread.
    std::atomic<bool> usable{true};
    LoopbackWebSocket* owner;
    std::thread thread;

    explicit Session(LoopbackWebSocket* o) : owner(o) {}

    // Runs `call` on the owner's thread. The owner joins this thread before
    // it goes, so it is alive whenever a call is queued.
    template <class Call>
    void deliver(Call call)
    {
        QMetaObject::invokeMethod(owner, std::move(call), Qt::QueuedConnection);
    }

    void do_connect(std::uint16_t port, std::string subprotocol)
    {
        const tcp::endpoint daemon(asio::ip::make_address_v4("127.0.0.1"), port);
        beast::get_lowest_layer(ws).expires_after(handshakeLimit);
        beast::get_lowest_layer(ws).async_connect(
            daemon, [self = this, port, subprotocol = std::move(subprotocol)](error_code ec) mutable {
                self->on_connect(ec, port, std::move(subprotocol));
            });
    }

    void on_connect(error_code ec, std::uint16_t port, std::string subprotocol)
    {
        if (ec)
            return fail(ec);
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        if (auto refusal = connection_refusal(beast::get_lowest_layer(ws).socket(), port)) {
            end();
            return deliver([o = owner, reason = QString::fromStdString(*refusal)] { emit o->refused(reason); });
        }
        do_handshake(port, std::move(subprotocol));
    }

    void do_handshake(std::uint16_t port, std::string subprotocol)
    {
        // The stream's own deadline would cut every later read short.
        beast::get_lowest_layer(ws).expires_never();
        ws.set_option(websocket::stream_base::timeout{handshakeLimit, websocket::stream_base::none(), false});
        ws.set_option(websocket::stream_base::decorator([subprotocol](websocket::request_type& request) {
            if (!subprotocol.empty())
                request.set(beast::http::field::sec_websocket_protocol, subprotocol);
        }));
        ws.read_message_max(maxFrameBytes);
        ws.async_handshake("127.0.0.1:" + std::to_string(port), "/",
                           [self = this](error_code ec) { self->on_handshake(ec); });
    }

    void on_handshake(error_code ec)
    {
        if (ec)
            return fail(ec);
        handshaken = true;
        ws.text(true);
        deliver([o = owner] { emit o->connected(); });
        do_read();
        if (!outgoing.empty())
            do_write();
    }

    void do_read()
    {
        ws.async_read(incoming, [self = this](error_code ec, std::size_t) { self->on_read(ec); });
    }

    // The text is made here, so a large state costs the panel nothing.
    void on_read(error_code ec)
    {
        if (ec)
            return fail(ec);
        const auto bytes = incoming.cdata();
        auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(QByteArrayView(static_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        incoming.consume(incoming.size());
        // Text frames are checked by the stream; a binary frame that is not
        // UTF-8 cannot be one of the daemon's messages and is dropped.
        if (!decoder.hasError())
            deliver([o = owner, text = std::move(text)] { emit o->textReceived(text); });
        do_read();
    }

    void queue(std::string frame)
    {
        if (!usable)
            return;
        outgoing.push_back(std::move(frame));
        if (handshaken && outgoing.size() == 1)
            do_write();
    }

    void do_write()
    {
        ws.async_write(asio::buffer(outgoing.front()),
                       [self = this](error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(error_code ec)
    {
        if (ec)
            return fail(ec);
        outgoing.pop_front();
        if (!outgoing.empty())
            do_write();
    }

    // The one error path: the first failure is reported, the rest are the
    // same loss seen by the other pending operations.
    void fail(error_code ec)
    {
        if (!usable)
            return;
        end();
        const bool closedByServer = ec == websocket::error::closed || ec == asio::error::eof
                                    || ec == asio::error::connection_reset;
        const QString why = closedByServer ? QStringLiteral("The remote host closed the connection")
                                           : QString::fromStdString(ec.message());
        deliver([o = owner, why] { emit o->lost(why); });
    }

    void end()
    {
        usable = false;
        outgoing.clear();
        error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    void do_go_away()
    {
        if (!usable || !handshaken)
            return ioc.stop();
        usable = false;
        auto deadline = std::make_shared<asio::steady_timer>(ioc, closeLimit);
        deadline->async_wait([self = this](error_code) { self->ioc.stop(); });
        ws.async_close(websocket::close_code::going_away,
                       [self = this, deadline](error_code) { self->ioc.stop(); });
    }
};

LoopbackWebSocket::LoopbackWebSocket(QObject* parent) : QObject(parent) {}

LoopbackWebSocket::~LoopbackWebSocket()
{
    if (!session_ || !session_->thread.joinable())
        return;
    asio::post(session_->ioc, [session = session_.get()] { session->do_go_away(); });
    session_->thread.join();
}

void LoopbackWebSocket::open(std::uint16_t port, const QString& subprotocol)
{
    Q_ASSERT(!session_);
    session_ = std::make_unique<Session>(this);
    asio::post(session_->ioc, [session = session_.get(), port, subprotocol = subprotocol.toStdString()]() mutable {
        session->do_connect(port, std::move(subprotocol));
    });
    session_->thread = std::thread([session = session_.get()] { session->ioc.run(); });
}

bool LoopbackWebSocket::send(const QByteArray& utf8)
{
    if (!session_ || !session_->usable)
        return false;
    asio::post(session_->ioc, [session = session_.get(), frame = utf8.toStdString()]() mutable {
        session->queue(std::move(frame));
    });
    return true;
}

}  // namespace corvelle
