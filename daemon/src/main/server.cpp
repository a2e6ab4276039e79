// SPDX-License-Identifier: MIT
#include "main/server.h"

#include "main/connection.h"

#include <boost/asio/strand.hpp>
#include <spdlog/spdlog.h>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace corvelle {

Server::Server(asio::io_context& ioc, ServerContext& ctx)
    // Acceptor and signal wait share one strand: the signal closes the acceptor
    // while an accept may be completing on another thread.
    : ioc_(ioc), ctx_(ctx), strand_(asio::make_strand(ioc)), acceptor_(strand_), signals_(strand_, SIGINT, SIGTERM),
      retry_(strand_), refusals_(strand_)
{
}

Status Server::listen(const tcp::endpoint& endpoint)
{
    boost::system::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    // Lets a restarted daemon bind while old connections linger in TIME_WAIT;
    // a second daemon still fails, since the port has a listener.
    if (!ec)
        acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor_.bind(endpoint, ec);
    if (!ec)
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return Error{ec.message()};
    return success();
}

void Server::start()
{
    signals_.async_wait([this](boost::system::error_code ec, int signal) { on_signal(ec, signal); });
    do_accept();
}

void Server::do_accept()
{
    // Each connection gets its own strand: its handlers never run concurrently.
    acceptor_.async_accept(asio::make_strand(ioc_), accepted_peer_,
                           [this](boost::system::error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void Server::on_accept(boost::system::error_code ec, tcp::socket socket)
{
    if (stopping_)
        return;
    if (ec) {
        spdlog::error("Failed to accept connection: {}", ec.message());
        // Out of descriptors, say: the same error would come back at once and
        // spin a core while flooding the log.
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([this](boost::system::error_code wait_ec) {
            if (!wait_ec && !stopping_)
                do_accept();
        });
        return;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // small answers must not wait for ACKs
    start_connection(std::move(socket), accepted_peer_, ctx_, refusals_);
    do_accept();
}

void Server::on_signal(boost::system::error_code ec, int)
{
    if (ec)
        return;
    stopping_ = true;
    spdlog::info("Shutdown signal received");
    spdlog::info("Shutting down gracefully...");
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
    ioc_.stop();
}

}  // namespace corvelle
