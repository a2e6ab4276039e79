// SPDX-License-Identifier: MIT
#include "services/platform/sway/sway_ipc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvelle {

namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof magic + 2 * sizeof(std::uint32_t);

int msLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Waits for `events` on `fd` until the deadline; false when time ran out
// or the wait failed.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        pollfd pfd = {fd, events, 0};
        const int ready = ::poll(&pfd, 1, msLeft(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// The socket file itself must be ours: a socket another user put at the
// path SWAYSOCK names would otherwise hear our commands.
std::optional<QString> socketFileProblem(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return QStringLiteral("The sway socket %1 does not exist").arg(QString::fromLocal8Bit(path));
    if (!S_ISSOCK(info.st_mode))
        return QStringLiteral("%1 is not a socket").arg(QString::fromLocal8Bit(path));
    if (info.st_uid != ::getuid())
        return QStringLiteral("The sway socket %1 belongs to another user").arg(QString::fromLocal8Bit(path));
    return std::nullopt;
}

}  // namespace

SwayIpc::~SwayIpc()
{
    close();
}

void SwayIpc::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::nullopt_t SwayIpc::fail(const QString& why)
{
    close();
    error_ = why;
    return std::nullopt;
}

std::optional<QString> SwayIpc::open(const QString& socketPath, std::chrono::milliseconds timeLimit)
{
    close();
    const Deadline deadline = std::chrono::steady_clock::now() + timeLimit;
    const QByteArray path = socketPath.toLocal8Bit();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path) {
        fail(QStringLiteral("No usable sway socket path"));
        return error_;
    }
    if (auto problem = socketFileProblem(path)) {
        fail(*problem);
        return error_;
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        fail(QStringLiteral("Cannot create a socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return error_;
    }
    // A listener whose backlog is full answers EAGAIN: try again until the
    // time limit rather than block.
    while (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || msLeft(deadline) == 0) {
            fail(QStringLiteral("sway does not answer on %1").arg(socketPath));
            return error_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        fail(QStringLiteral("The process behind %1 is not of this user").arg(socketPath));
        return error_;
    }
    error_.clear();
    return std::nullopt;
}

bool SwayIpc::writeAll(const QByteArray& bytes, Deadline deadline)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd_, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool SwayIpc::readExactly(char* into, std::size_t size, Deadline deadline)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd_, into + got, size - got, 0);
        if (n > 0) {
            got += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd_, POLLIN, deadline))
                return false;
        } else {
            return false;  // closed, or broken
        }
    }
    return true;
}

std::optional<SwayIpc::Message> SwayIpc::readUntil(Deadline deadline)
{
    char header[headerSize];
    if (!readExactly(header, headerSize, deadline))
        return fail(QStringLiteral("sway closed the connection or did not answer in time"));
    if (std::memcmp(header, magic, sizeof magic) != 0)
        return fail(QStringLiteral("sway answered with something that is not its IPC"));
    std::uint32_t length = 0;
    Message message;
    std::memcpy(&length, header + sizeof magic, sizeof length);
    std::memcpy(&message.type, header + sizeof magic + sizeof length, sizeof message.type);
    if (length > maxAnswerBytes)
        return fail(QStringLiteral("sway's answer is too long (%1 bytes)").arg(length));
    message.payload.resize(qsizetype(length));
    if (!readExactly(message.payload.data(), length, deadline))
        return fail(QStringLiteral("sway closed the connection or did not answer in time"));
    return message;
}

std::optional<SwayIpc::Message> SwayIpc::readMessage(std::chrono::milliseconds timeLimit)
{
    if (fd_ < 0)
        return fail(QStringLiteral("Not connected to sway"));
    return readUntil(std::chrono::steady_clock::now() + timeLimit);
}

std::optional<QByteArray> SwayIpc::request(Type type, const QByteArray& payload, std::chrono::milliseconds timeLimit)
{
    if (fd_ < 0)
        return fail(QStringLiteral("Not connected to sway"));
    const Deadline deadline = std::chrono::steady_clock::now() + timeLimit;
    QByteArray frame(magic, sizeof magic);
    const auto length = std::uint32_t(payload.size());
    const auto kind = std::uint32_t(type);
    frame.append(reinterpret_cast<const char*>(&length), sizeof length);
    frame.append(reinterpret_cast<const char*>(&kind), sizeof kind);
    frame.append(payload);
    if (!writeAll(frame, deadline))
        return fail(QStringLiteral("sway closed the connection or did not take the request in time"));
    while (auto message = readUntil(deadline)) {
        if (message->type == kind)
            return message->payload;
    }
    return std::nullopt;
}

}  // namespace corvelle
