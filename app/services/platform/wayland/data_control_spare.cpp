// SPDX-License-Identifier: MIT
#include "services/platform/wayland/data_control_spare.h"

#include "services/platform/wayland/wayland_connection.h"

#include <wayland-client.h>

#include <poll.h>

#include <string>
#include <utility>

namespace corvelle {

namespace {

using namespace std::chrono_literals;

// As long as a read would give a new connection.
constexpr auto prepareLimit = 2s;

}  // namespace

SpareDataControlDevice& SpareDataControlDevice::shared()
{
    static SpareDataControlDevice spare;
    return spare;
}

SpareDataControlDevice::~SpareDataControlDevice()
{
    wake_.stop();
    if (thread_.joinable())
        thread_.join();
}

std::unique_ptr<DataControlDevice> SpareDataControlDevice::take()
{
    std::lock_guard lock(mutex_);
    return std::move(device_);
}

void SpareDataControlDevice::keep(std::unique_ptr<DataControlDevice> device)
{
    std::unique_ptr<DataControlDevice> replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = std::exchange(device_, std::move(device));
    }
    startThread();
    // The thread looks at the new one.
    wake_.post([] {});
}

void SpareDataControlDevice::prepare()
{
    startThread();
    wake_.post([this] {
        {
            std::lock_guard lock(mutex_);
            if (device_)
                return;
        }
        std::string error;
        auto device = DataControlDevice::connect(DataControlDevice::Clock::now() + prepareLimit, error);
        std::lock_guard lock(mutex_);
        if (device && !device_)
            device_ = std::move(device);
    });
}

void SpareDataControlDevice::startThread()
{
    std::lock_guard lock(mutex_);
    if (!started_) {
        started_ = true;
        thread_ = std::thread([this] { run(); });
    }
}

void SpareDataControlDevice::run()
{
    while (true) {
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            if (device_)
                fd = wl_display_get_fd(device_->display());
        }
        pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        ::poll(fds, fd >= 0 ? 2 : 1, -1);
        if (!wake_.runPosted())
            return;
        // Read outside the lock: meanwhile a read that wants the connection
        // opens a new one, and this one is kept only if none came instead.
        std::unique_ptr<DataControlDevice> device;
        {
            std::lock_guard lock(mutex_);
            device = std::move(device_);
        }
        if (!device || !wayland_connection::dispatchWithoutWaiting(device->display()) || device->finished())
            continue;
        std::lock_guard lock(mutex_);
        if (!device_)
            device_ = std::move(device);
    }
}

}  // namespace corvelle
