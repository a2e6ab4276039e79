// SPDX-License-Identifier: MIT
#include "services/platform/clipboard_owner.h"
#include "services/platform/shared/clipboard_serving.h"
#include "services/platform/wayland/data_control_device.h"
#include "services/platform/wayland/wayland_connection.h"

#include <QDebug>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace corvelle {

namespace {

using namespace clipboard_serving;
// Written per turn of the loop; a pipe takes 64 KiB before it is full.
constexpr qsizetype pieceBytes = 64 * 1024;

// Every type carries the same UTF-8 bytes, as with wl-copy; the X11 names
// are for programs that ask in those terms.
const char* const textTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};

class DataControlClipboardServer;

// One selection we set: served until the compositor says another took it.
struct Source final : data_control::SourceEvents {
    Source(DataControlClipboardServer* server, QByteArray utf8, bool secret)
        : server(server), utf8(std::move(utf8)), secret(secret)
    {
    }
    void sendRequested(const char* type, int fd) override;
    void cancelled() override;

    DataControlClipboardServer* server;
    data_control::Source* source = nullptr;
    QByteArray utf8;
    bool secret;
};

// One reader's copy of the text, written as its pipe takes it.
struct Transfer {
    int fd;
    QByteArray bytes;
    qsizetype sent = 0;
    Clock::time_point deadline{};  // set as it starts
};

// The clipboard served through data-control on a Wayland connection of
// its own: the selection is ours from the moment the compositor has taken
// it until another program sets one. A reader that stalls costs only its
// own transfer.
//
// On quitting, the connection closes and the compositor empties the
// clipboard: what was pasted last is not left on it for a clipboard manager.
class DataControlClipboardServer final : public ClipboardServer {
public:
    void open() override
    {
        // A reader that closes its pipe early makes a write fail with EPIPE
        // rather than end the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        // Connected ahead of the first offer, which otherwise pays for it;
        // a failure here is said by the offer that tries again.
        std::string error;
        device_ = DataControlDevice::connect(Clock::now() + offerLimit, error);
    }

    // Sets the selection to the text and returns whether the compositor has
    // it from us.
    bool take(const QString& text, bool secret) override
    {
        const auto deadline = Clock::now() + offerLimit;
        std::string error;
        // Connected again after a failed connection.
        if (!device_)
            device_ = DataControlDevice::connect(deadline, error);
        if (!device_) {
            qWarning().noquote() << "Cannot serve the clipboard:" << QString::fromStdString(error);
            return false;
        }
        const data_control::Protocol& protocol = device_->protocol();
        Source& source = sources_.emplace_back(this, text.toUtf8(), secret);
        source.source = protocol.createSource(device_->manager(), &source);
        for (const char* type : textTypes)
            protocol.offer(source.source, type);
        if (secret)
            protocol.offer(source.source, secretHintType);
        protocol.offer(source.source, ownOfferType);
        protocol.setSelection(device_->device(), source.source);
        // A compositor that refuses the selection cancels the source at
        // once; one that takes it has done so by the time it answers.
        // Meanwhile the previous source hears that it is cancelled.
        if (!wayland_connection::roundTrip(device_->display(), deadline, error)) {
            qWarning().noquote() << "Setting the clipboard failed:" << QString::fromStdString(error);
            disconnect();
            return false;
        }
        // A cancelled source has left the list.
        return std::any_of(sources_.begin(), sources_.end(), [&](const Source& s) { return &s == &source; });
    }

    void addDescriptors(std::vector<pollfd>& fds) override
    {
        if (device_) {
            wl_display* display = device_->display();
            const bool full = wl_display_flush(display) < 0 && errno == EAGAIN;
            fds.push_back({wl_display_get_fd(display), short(POLLIN | (full ? POLLOUT : 0)), 0});
        }
        for (const Transfer& transfer : transfers_.list())
            fds.push_back({transfer.fd, POLLOUT, 0});
    }

    int msUntilNextDeadline() const override { return transfers_.msUntilNextDeadline(); }

    void serve() override
    {
        if (device_ && !wayland_connection::dispatchWithoutWaiting(device_->display())) {
            qWarning().noquote() << "The clipboard is no longer served:"
                                 << QString::fromStdString(wayland_connection::errorOf(device_->display()));
            disconnect();
        }
        writeTransfers();
        transfers_.dropExpired("A clipboard transfer was dropped: the reader stopped taking the text",
                               [](const Transfer& t) { ::close(t.fd); });
    }

    void close() override
    {
        for (const Transfer& transfer : transfers_.list())
            ::close(transfer.fd);
        transfers_.list().clear();
        disconnect();
    }

    // ---- from the source's listener

    void send(Source& source, const char* type, int fd)
    {
        const bool text = std::any_of(std::begin(textTypes), std::end(textTypes),
                                      [&](const char* offered) { return std::strcmp(type, offered) == 0; });
        const bool hint = source.secret && std::strcmp(type, secretHintType) == 0;
        // Our own mark, and any type we did not offer, get nothing: the
        // reader sees the pipe closed.
        if ((!text && !hint) || transfers_.full() || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            ::close(fd);
            return;
        }
        transfers_.start({fd, hint ? QByteArray(secretHintValue) : source.utf8});
    }

    void cancel(Source& source)
    {
        // Another program set the clipboard: its text is the clipboard now.
        // Transfers already started go on: they hold the text themselves.
        device_->protocol().destroy(source.source);
        sources_.remove_if([&](const Source& s) { return &s == &source; });
    }

private:
    void disconnect()
    {
        for (const Source& source : sources_)
            device_->protocol().destroy(source.source);
        sources_.clear();
        device_.reset();
    }

    void writeTransfers()
    {
        auto& list = transfers_.list();
        for (auto t = list.begin(); t != list.end();) {
            bool finished = false;
            while (t->sent < t->bytes.size()) {
                const qsizetype length = std::min(pieceBytes, t->bytes.size() - t->sent);
                const ssize_t written = ::write(t->fd, t->bytes.constData() + t->sent, std::size_t(length));
                if (written > 0) {
                    t->sent += written;
                    continue;
                }
                if (written < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                // The reader went: its SIGPIPE, pending on this thread, is taken away.
                if (errno == EPIPE)
                    clearPendingPipeSignal();
                finished = true;
                break;
            }
            if (finished || t->sent == t->bytes.size()) {
                ::close(t->fd);
                t = list.erase(t);
            } else {
                ++t;
            }
        }
    }

    static void clearPendingPipeSignal()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec none{0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }

    std::unique_ptr<DataControlDevice> device_;
    std::list<Source> sources_;  // listeners hold their address
    Transfers<Transfer> transfers_;
};

void Source::sendRequested(const char* type, int fd)
{
    server->send(*this, type, fd);
}

void Source::cancelled()
{
    server->cancel(*this);
}

}  // namespace

std::unique_ptr<ClipboardOwner> ClipboardOwner::createDataControl()
{
    return serveClipboard(std::make_unique<DataControlClipboardServer>());
}

}  // namespace corvelle
