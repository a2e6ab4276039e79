// SPDX-License-Identifier: MIT
#include "services/platform/clipboard_connection.h"
#include "services/platform/wayland/data_control_device.h"
#include "services/platform/wayland/data_control_spare.h"
#include "services/platform/wayland/wayland_connection.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace corvelle {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A round trip on a connection the compositor has answered before (a new
// one's first answer has longer: DataControlDevice::connect). A compositor
// silent this long has no clipboard to give.
constexpr auto connectLimit = 2s;
// Read from the pipe per call.
constexpr qsizetype pieceBytes = 64 * 1024;

// Both ends of a pipe, closed when it goes.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe()
    {
        closeWrite();
        if (read >= 0)
            ::close(read);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

// The clipboard read in this process through data-control: the
// compositor announces each new selection on our own connection, with the
// types its owner offers, and the owner writes the one asked for into a
// pipe of ours. No focus is needed, and an owner that never writes holds up
// only this thread, and only until the deadline.
class DataControlClipboardConnection final : public ClipboardConnection {
public:
    explicit DataControlClipboardConnection(std::unique_ptr<DataControlDevice> device) : device_(std::move(device)) {}

    ~DataControlClipboardConnection() override
    {
        // Kept for the next read, unless the compositor ended it.
        if (wl_display_get_error(device_->display()) == 0 && !device_->finished())
            SpareDataControlDevice::shared().keep(std::move(device_));
    }

    QStringList formats(Deadline deadline) override
    {
        if (!catchUp(deadline))
            return {};
        QStringList formats;
        for (const std::string& type : device_->selection().types) {
            // Our own mark says who set it, and carries nothing.
            if (type != ownOfferType)
                formats << QString::fromStdString(type);
        }
        return formats;
    }

    std::optional<Data> read(const QString& format, qsizetype maxBytes, Deadline deadline) override
    {
        if (!catchUp(deadline))
            return std::nullopt;
        const DataControlDevice::Selection& selection = device_->selection();
        const std::string type = format.toStdString();
        if (!selection.offer || std::find(selection.types.begin(), selection.types.end(), type) == selection.types.end())
            return std::nullopt;
        Pipe pipe;
        if (pipe.read < 0)
            return std::nullopt;
        // The request carries a copy of the write end: ours closes at once,
        // so the end of the owner's writing is the end of the data.
        device_->protocol().receive(selection.offer, type.c_str(), pipe.write);
        std::string error;
        if (!wayland_connection::flush(device_->display(), deadline, error))
            return std::nullopt;
        pipe.closeWrite();
        return take(pipe.read, std::max<qsizetype>(maxBytes, 0), deadline);
    }

    bool watchOwner() override
    {
        // A round trip: a selection made before this has been heard by then.
        std::string error;
        if (!wayland_connection::roundTrip(device_->display(), Clock::now() + connectLimit, error))
            return false;
        seen_ = device_->foreignSelections();
        watching_ = true;
        return true;
    }

    bool copiesAlwaysTakeOwnership() const override
    {
        return true;
    }

    bool waitForNewOwner(Deadline deadline) override
    {
        if (!watching_)
            return false;
        wl_display* display = device_->display();
        while (true) {
            if (!wayland_connection::dispatchWithoutWaiting(display))
                return false;
            // One at a time, as they came; our own offers are not counted.
            if (device_->foreignSelections() > seen_) {
                ++seen_;
                return true;
            }
            if (Clock::now() >= deadline)
                return false;
            pollfd readable{wl_display_get_fd(display), POLLIN, 0};
            ::poll(&readable, 1, wayland_connection::msUntil(deadline));
        }
    }

private:
    // Hears what the compositor said up to now: the selection is then the
    // current one.
    bool catchUp(Deadline deadline)
    {
        std::string error;
        return !device_->finished() && wayland_connection::roundTrip(device_->display(), deadline, error);
    }

    static std::optional<Data> take(int fd, qsizetype maxBytes, Deadline deadline)
    {
        Data data;
        while (true) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, wayland_connection::msUntil(deadline)) <= 0)
                return std::nullopt;
            // One byte past the bound tells that the owner had more.
            const qsizetype room = std::min(pieceBytes, maxBytes + 1 - data.bytes.size());
            const qsizetype start = data.bytes.size();
            data.bytes.resize(start + room);
            const ssize_t got = ::read(fd, data.bytes.data() + start, std::size_t(room));
            data.bytes.resize(start + std::max<ssize_t>(got, 0));
            if (got == 0)
                return data;
            if (got < 0 && errno != EAGAIN && errno != EINTR)
                return std::nullopt;
            if (data.bytes.size() > maxBytes) {
                // What is left is never read: the owner sees the pipe close.
                data.bytes.truncate(maxBytes);
                data.cut = true;
                return data;
            }
        }
    }

    std::unique_ptr<DataControlDevice> device_;
    std::uint64_t seen_ = 0;
    bool watching_ = false;
};

}  // namespace

void ClipboardConnection::prepareDataControl()
{
    SpareDataControlDevice::shared().prepare();
}

ClipboardConnection::Opened ClipboardConnection::openDataControl()
{
    std::string error;
    auto device = SpareDataControlDevice::shared().take();
    // The one kept since the last read, if the compositor still answers it.
    if (device && !wayland_connection::roundTrip(device->display(), Clock::now() + connectLimit, error))
        device.reset();
    if (!device)
        device = DataControlDevice::connect(Clock::now() + connectLimit, error);
    if (!device)
        return {nullptr, QString::fromStdString(error)};
    return {std::make_unique<DataControlClipboardConnection>(std::move(device)), QString()};
}

}  // namespace corvelle
