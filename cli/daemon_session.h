// SPDX-License-Identifier: MIT
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvelle::cli {

// How one request ended: the daemon's payload, the daemon's refusal, or no
// answer at all (not listening, handshake refused, connection lost, too slow).
struct Reply {
    enum class Outcome { answered, refused, unreachable };
    Outcome outcome = Outcome::unreachable;
    boost::json::value payload;
    std::string message;  // refused: the daemon's own text; unreachable: why
};

// One WebSocket connection to the daemon on 127.0.0.1, used for a few
// requests in a row. Each request, with the connection for the first, has
// one time limit, so a daemon that accepts and then says nothing cannot hold
// a script.
class DaemonSession {
public:
    DaemonSession(std::uint16_t port, std::chrono::milliseconds time_limit);
    ~DaemonSession();
    DaemonSession(const DaemonSession&) = delete;
    DaemonSession& operator=(const DaemonSession&) = delete;

    // Sends {"id","type":"request","method","payload"} and waits for the
    // response with that id, passing over the events pushed meanwhile.
    Reply request(std::string_view method, boost::json::object payload);

    // The largest request frame the daemon reads.
    static constexpr std::size_t max_frame_bytes = 16 * 1024 * 1024;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace corvelle::cli
