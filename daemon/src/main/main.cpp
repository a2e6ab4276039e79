// SPDX-License-Identifier: MIT
#include "corvelle/port_setting.h"
#include "main/app_state.h"
#include "main/logging.h"
#include "main/server.h"
#include "platform/child_process.h"
#include "platform/file_system_pool.h"
#include "storage/db.h"
#include "storage/private_temp_folder.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using namespace corvelle;

namespace {

// A fault escaping a handler ends only the task it belonged to.
void run_network_thread(asio::io_context& ioc)
{
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception& e) {
            log_panic(e.what());
        }
    }
}

}  // namespace

int main()
{
    install_panic_hook();
    init_logging();
    // A copy tool that exits early must fail one request, not the daemon.
    std::signal(SIGPIPE, SIG_IGN);

    auto db = Database::open();
    if (!db) {
        spdlog::error("Failed to open database: {}", db.error().message);
        return 1;
    }
    spdlog::info("Database initialized");

    auto temp_folder = PrivateTempFolder::create();
    if (!temp_folder)
        spdlog::warn("No private folder for temporary files, so no thumbnails: {}", temp_folder.error().message);

    AppState state(std::move(db.value()));
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::optional<asio::io_context> ioc(std::in_place, static_cast<int>(threads));
    std::optional<asio::thread_pool> store_thread(std::in_place, 1);
    std::optional<asio::thread_pool> job_threads(std::in_place, 2);
    FileSystemPool file_system(ioc->get_executor());
    ServerContext ctx{state, BroadcastSender(256), store_thread->get_executor(), job_threads->get_executor(),
                      file_system, temp_folder ? temp_folder.value().path() : std::string()};

    // CORVELLE_PORT lets tests run daemons side by side.
    const auto port = port_setting(std::getenv("CORVELLE_PORT"));
    const std::string address = "127.0.0.1:" + (port ? std::to_string(*port) : std::string(std::getenv("CORVELLE_PORT")));
    if (!port) {
        spdlog::error("Failed to bind to {}: invalid CORVELLE_PORT", address);
        return 1;
    }
    std::optional<Server> server(std::in_place, *ioc, ctx);
    if (auto listening = server->listen({asio::ip::make_address_v4("127.0.0.1"), *port}); !listening) {
        spdlog::error("Failed to bind to {}: {}", address, listening.error().message);
        return 1;
    }
    spdlog::info("WebSocket server listening on ws://{}", address);
    server->start();

    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i)
        workers.emplace_back([&ioc] { run_network_thread(*ioc); });
    run_network_thread(*ioc);
    for (auto& w : workers)
        w.join();

    // Torn down in a fixed order so no handler outlives what it refers to.
    // Work in flight finishes first (a tool still running is killed, not
    // waited for, and a file-system call that never returns is left behind);
    // then the handlers waiting for the store lock or queued in the pools are
    // dropped while the io_context their connections live on still exists;
    // the io_context goes last, and a lock released by what was queued there
    // finds nobody left to hand it to.
    stop_all_children();
    store_thread->stop();
    store_thread->join();
    job_threads->stop();
    job_threads->join();
    file_system.close();
    state.lock.abandon_waiters();
    server.reset();
    store_thread.reset();
    job_threads.reset();
    ioc.reset();
    spdlog::info("Daemon stopped");
    return 0;
}
