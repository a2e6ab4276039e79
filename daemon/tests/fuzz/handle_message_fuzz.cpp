// SPDX-License-Identifier: MIT
// Feeds arbitrary frames to handle_message with a real store in a private
// folder. Checks that every frame is answered exactly once, and that every
// answer is itself a valid response carrying the request's id.
//
// Built with libFuzzer (clang) for `make soak`, and as a plain program that
// replays the seed corpus and past crashes in the normal test suite.

#include "main/app_state.h"
#include "main/dispatch.h"
#include "platform/file_system_pool.h"
#include "protocol/message.h"

#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace corvelle;

namespace {

struct Harness {
    static inline std::string folder;

    Harness()
    {
        char root[] = "/tmp/corvelle-fuzz-XXXXXX";
        if (!mkdtemp(root))
            std::abort();
        folder = root;
        std::atexit([] { std::filesystem::remove_all(folder); });
        setenv("HOME", root, 1);
        unsetenv("XDG_DATA_HOME");
        // No copy or image tool can be found: a frame may ask for them, but the
        // fuzzer must not start thousands of processes.
        const std::string empty = std::string(root) + "/no-tools";
        std::filesystem::create_directory(empty);
        setenv("PATH", empty.c_str(), 1);
        spdlog::set_level(spdlog::level::off);

        auto db = Database::open();
        if (!db)
            std::abort();
        state = std::make_unique<AppState>(std::move(db.value()));
        ctx = std::make_unique<ServerContext>(
            ServerContext{*state, BroadcastSender(256), ioc.get_executor(), ioc.get_executor(), file_system});
        receiver = std::make_unique<BroadcastReceiver>(ctx->broadcaster.subscribe());
    }

    boost::asio::io_context ioc;
    FileSystemPool file_system{ioc.get_executor()};
    std::unique_ptr<AppState> state;
    std::unique_ptr<ServerContext> ctx;
    std::unique_ptr<BroadcastReceiver> receiver;
};

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness h;
    const std::string text(reinterpret_cast<const char*>(data), size);

    int answers = 0;
    Handled handled;
    handle_message(text, *h.ctx, [&](Handled r) {
        ++answers;
        handled = std::move(r);
    });
    h.ioc.run();
    h.ioc.restart();
    check(answers == 1, "handle_message answers exactly once");
    check(!handled.fault, "no internal fault");

    auto request = parse_message(text);
    const bool is_request = request && request.value().type == MessageType::request;
    check(handled.response.has_value() == is_request, "requests, and only requests, get a response");
    if (handled.response) {
        auto response = parse_message(handled.response->joined());
        check(response.ok(), "the response is a valid message");
        check(response.value().type == MessageType::response, "the response has type response");
        check(response.value().id == request.value().id, "the response echoes the id");
        check(!response.value().method, "a response has no method");
        check(response.value().payload.has_value() != response.value().error.has_value(),
              "a response has a payload or an error, never both");
    }
    while (auto event = h.receiver->try_receive())
        check(parse_message(*event->message).ok(), "broadcast events are valid messages");
    return 0;
}
