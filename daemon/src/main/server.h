// SPDX-License-Identifier: MIT
#pragma once

#include "main/app_state.h"
#include "main/refusal_log.h"
#include "util/result.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace corvelle {

// The listening socket, the accept loop and the shutdown signal wait.
class Server {
public:
    Server(boost::asio::io_context& ioc, ServerContext& ctx);

    // Opens, binds and listens; the error carries the operating system's text.
    Status listen(const boost::asio::ip::tcp::endpoint& endpoint);

    // Accepts connections until SIGINT or SIGTERM, then stops the io_context.
    void start();

private:
    void do_accept();
    void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
    void on_signal(boost::system::error_code ec, int signal);

    boost::asio::io_context& ioc_;
    ServerContext& ctx_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::acceptor acceptor_;
    // Filled by the accept itself: a client that resets at once has no peer
    // address left to ask the socket for.
    boost::asio::ip::tcp::endpoint accepted_peer_;
    boost::asio::signal_set signals_;
    boost::asio::steady_timer retry_;
    RefusalLog refusals_;
    bool stopping_ = false;
};

}  // namespace corvelle
