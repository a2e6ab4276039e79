// SPDX-License-Identifier: MIT
// Drives a running corvelle-daemon over real loopback WebSockets and prints
// latency figures as "key=value" words on one line. The orchestrating script
// (run_benchmarks.py) starts daemons, seeds stores and names the figures.
//
//   ws_load latency PORT CLIENTS METHOD COUNT [STALLED]
//       one client times COUNT sequential requests while CLIENTS-1 others stay
//       connected and read every broadcast; STALLED extra clients never read.
//   ws_load fanout PORT CLIENTS COUNT
//       time from a set_slot request until the last client holds the event.
//   ws_load state_bytes PORT
//       the size of the first state a client receives.
// CORVELLE_BENCH_COMPACT=1 makes every client ask for the compact state form.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using Socket = websocket::stream<tcp::socket>;

std::unique_ptr<Socket> connect(asio::io_context& ioc, unsigned short port)
{
    auto ws = std::make_unique<Socket>(ioc);
    ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws->next_layer().set_option(tcp::no_delay(true));
    ws->read_message_max(1ull << 31);
    if (const char* compact = std::getenv("CORVELLE_BENCH_COMPACT"); compact && std::string(compact) == "1")
        ws->set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
            req.set(beast::http::field::sec_websocket_protocol, "corvelle.compact");
        }));
    ws->handshake("127.0.0.1:" + std::to_string(port), "/");
    return ws;
}

bool is_state_event(std::string_view text)
{
    return text.substr(0, 120).find(R"("method":"state.updated")") != std::string_view::npos;
}

// Reads every message forever on the io_context's thread, counting state events.
class Reader {
public:
    explicit Reader(std::unique_ptr<Socket> ws) : ws_(std::move(ws)) {}
    void start() { do_read(); }
    std::atomic<int> events{0};
    std::atomic<Clock::time_point::rep> last_event{0};

private:
    void do_read()
    {
        ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            if (ec)
                return;
            const auto data = buffer_.cdata();
            if (is_state_event(std::string_view(static_cast<const char*>(data.data()), data.size()))) {
                last_event = Clock::now().time_since_epoch().count();
                ++events;
            }
            buffer_.consume(buffer_.size());
            do_read();
        });
    }
    std::unique_ptr<Socket> ws_;
    beast::flat_buffer buffer_;
};

std::string request(const std::string& id, const std::string& method, int i)
{
    std::string payload;
    if (method == "clipboard.set_slot")
        payload = R"(,"payload":{"slot_index":)" + std::to_string(i % 9 + 1) + R"(,"content":"bench )" +
                  std::to_string(i) + R"("})";
    return R"({"id":")" + id + R"(","type":"request","method":")" + method + "\"" + payload + "}";
}

// Sends one request and reads until its response; events on the way are skipped.
double round_trip_us(Socket& ws, const std::string& text, const std::string& id, beast::flat_buffer& buffer)
{
    const auto start = Clock::now();
    ws.write(asio::buffer(text));
    const std::string marker = R"({"id":")" + id + R"(","type":"response")";
    for (;;) {
        buffer.consume(buffer.size());
        ws.read(buffer);
        const auto data = buffer.cdata();
        std::string_view got(static_cast<const char*>(data.data()), data.size());
        if (got.substr(0, marker.size()) == marker)
            break;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

int latency(unsigned short port, int clients, const std::string& method, int count, int stalled)
{
    asio::io_context ioc;
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 1; i < clients; ++i)
        readers.push_back(std::make_unique<Reader>(connect(ioc, port)));
    std::vector<std::unique_ptr<Socket>> stalled_clients;  // handshake, then never read
    for (int i = 0; i < stalled; ++i)
        stalled_clients.push_back(connect(ioc, port));
    for (auto& r : readers)
        r->start();
    std::thread io([&] { ioc.run(); });

    asio::io_context own;
    auto ws = connect(own, port);
    beast::flat_buffer buffer;
    ws->read(buffer);  // the first state; the buffer now has room for the largest answer
    for (int i = 0; i < 50; ++i)  // warm-up
        round_trip_us(*ws, request("w" + std::to_string(i), method, i), "w" + std::to_string(i), buffer);
    std::vector<double> samples;
    samples.reserve(count);
    for (int i = 0; i < count; ++i) {
        const std::string id = "r" + std::to_string(i);
        samples.push_back(round_trip_us(*ws, request(id, method, i), id, buffer));
    }
    std::printf("p50_us=%.1f p99_us=%.1f\n", percentile(samples, 0.50), percentile(samples, 0.99));
    std::fflush(stdout);
    std::_Exit(0);  // the readers' sockets are simply dropped
}

int fanout(unsigned short port, int clients, int count)
{
    asio::io_context ioc;
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 1; i < clients; ++i)
        readers.push_back(std::make_unique<Reader>(connect(ioc, port)));
    for (auto& r : readers)
        r->start();
    std::thread io([&] { ioc.run(); });

    auto wait_all = [&](int n) {
        for (;;) {
            bool all = true;
            for (auto& r : readers)
                all = all && r->events.load() >= n;
            if (all)
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    wait_all(1);  // everybody holds its first state

    asio::io_context own;
    auto ws = connect(own, port);
    beast::flat_buffer buffer;
    ws->read(buffer);
    std::vector<double> samples;
    for (int round = 0; round < count; ++round) {
        const std::string id = "f" + std::to_string(round);
        const auto start = Clock::now();
        round_trip_us(*ws, request(id, "clipboard.set_slot", round), id, buffer);
        buffer.consume(buffer.size());
        ws->read(buffer);  // the requester's own copy of the event
        auto last = Clock::now().time_since_epoch().count();
        wait_all(round + 2);
        for (auto& r : readers)
            last = std::max(last, r->last_event.load());
        samples.push_back(std::chrono::duration<double, std::milli>(
                              Clock::time_point(Clock::duration(last)) - start).count());
    }
    std::printf("p50_ms=%.1f max_ms=%.1f\n", percentile(samples, 0.50), percentile(samples, 1.0));
    std::fflush(stdout);
    std::_Exit(0);
}

int state_bytes(unsigned short port)
{
    asio::io_context ioc;
    auto ws = connect(ioc, port);
    beast::flat_buffer buffer;
    ws->read(buffer);
    std::printf("bytes=%zu\n", buffer.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: ws_load latency|fanout PORT ...\n";
        return 2;
    }
    const std::string mode = argv[1];
    const auto port = static_cast<unsigned short>(std::atoi(argv[2]));
    try {
        if (mode == "latency" && argc >= 6)
            return latency(port, std::atoi(argv[3]), argv[4], std::atoi(argv[5]), argc > 6 ? std::atoi(argv[6]) : 0);
        if (mode == "fanout" && argc >= 5)
            return fanout(port, std::atoi(argv[3]), std::atoi(argv[4]));
        if (mode == "state_bytes")
            return state_bytes(port);
    } catch (const std::exception& e) {
        std::cerr << "ws_load: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "ws_load: bad arguments\n";
    return 2;
}
