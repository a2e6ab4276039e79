// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace corvelle {

// One connection to sway's IPC socket. Every call is bounded in time and
// every answer in size: a compositor that hangs or floods us costs the
// calling thread at most the time limit. Not for the main thread.
class SwayIpc {
public:
    enum Type : std::uint32_t {
        runCommand = 0,
        subscribe = 2,
        getTree = 4,
        getConfig = 9,
        getBindingState = 12,
    };
    // Events carry the high bit.
    static constexpr std::uint32_t workspaceEvent = 0x80000000;
    static constexpr std::uint32_t windowEvent = 0x80000003;
    static constexpr std::uint32_t bindingEvent = 0x80000005;

    // Below the 2 s a caller on the main thread waits for a back-end, so a
    // silent sway is reported as such rather than as a caller giving up.
    static constexpr std::chrono::milliseconds defaultTimeLimit{1000};
    // The whole tree of a busy desktop stays far below this.
    static constexpr std::uint32_t maxAnswerBytes = 16u << 20;

    struct Message {
        std::uint32_t type = 0;
        QByteArray payload;
    };

    SwayIpc() = default;
    ~SwayIpc();
    SwayIpc(const SwayIpc&) = delete;
    SwayIpc& operator=(const SwayIpc&) = delete;

    // Connects and makes sure the socket file and the process behind it are
    // of our own user before anything is sent. Why not, on failure.
    std::optional<QString> open(const QString& socketPath,
                                std::chrono::milliseconds timeLimit = defaultTimeLimit);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // For poll(): readable when an event has come.
    int fd() const { return fd_; }
    // Why the last call failed.
    const QString& error() const { return error_; }

    // Sends one request and waits for its answer (events that come first
    // are skipped). Nothing on failure: the connection is closed then.
    std::optional<QByteArray> request(Type type, const QByteArray& payload,
                                      std::chrono::milliseconds timeLimit = defaultTimeLimit);
    // Reads one whole message, for a connection that polled readable.
    std::optional<Message> readMessage(std::chrono::milliseconds timeLimit = defaultTimeLimit);

private:
    using Deadline = std::chrono::steady_clock::time_point;

    bool writeAll(const QByteArray& bytes, Deadline deadline);
    bool readExactly(char* into, std::size_t size, Deadline deadline);
    std::optional<Message> readUntil(Deadline deadline);
    // Closes the connection and keeps why; always nothing, for returns.
    std::nullopt_t fail(const QString& why);

    int fd_ = -1;
    QString error_;
};

}  // namespace corvelle
