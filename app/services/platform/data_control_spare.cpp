#include "services/platform/data_control_spare.h"

#include "services/platform/wayland_connection.h"

#include <wayland-client.h>

#include <poll.h>

#include <utility>

namespace corvelle {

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
        if (!started_) {
            started_ = true;
            thread_ = std::thread([this] { run(); });
        }
    }
    // The thread looks at the new one.
    wake_.post([] {});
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
