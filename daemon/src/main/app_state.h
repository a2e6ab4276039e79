// SPDX-License-Identifier: MIT
#pragma once

#include "main/async_mutex.h"
#include "main/broadcast.h"
#include "storage/db.h"

#include <boost/asio/any_io_executor.hpp>

#include <string>
#include <utility>

namespace corvelle {

class FileSystemPool;

// The one store connection shared by all clients. Only the holder of `lock`
// may touch `db`.
struct AppState {
    explicit AppState(Database database) : db(std::move(database)) {}

    Database db;
    AsyncMutex lock;
};

// What a request needs besides its frame: the shared store, the channel to the
// other clients, and where blocking work may run.
struct ServerContext {
    AppState& state;
    BroadcastSender broadcaster;
    // A single thread on which store work runs while the lock is held, so a
    // slow statement or tool never stalls the network threads.
    boost::asio::any_io_executor store_executor;
    // A small pool for background jobs (thumbnails), outside the store lock.
    boost::asio::any_io_executor job_executor;
    // Where every file-system call on a path a client gave runs.
    FileSystemPool& file_system;
    // This daemon's private folder for the files it hands to tools; empty
    // when it could not be made (then no thumbnails are made).
    std::string temp_folder{};
    // The same events for clients that asked for the compact state form:
    // file entries without thumbnail text. A second channel rather than a
    // second form in one message, so nobody builds a form no one reads.
    BroadcastSender compact_broadcaster{256};
};

}  // namespace corvelle
