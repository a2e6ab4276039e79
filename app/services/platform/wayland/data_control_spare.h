// SPDX-License-Identifier: MIT
#pragma once

#include "services/platform/shared/wake_queue.h"
#include "services/platform/wayland/data_control_device.h"

#include <memory>
#include <mutex>
#include <thread>

namespace corvelle {

// One data-control connection kept between two reads of the clipboard: a
// new connection costs a compositor like KWin the time to checksum our
// executable before it answers (wayland_connection::firstAnswerLimit),
// during which it serves no client. While it waits, a thread of its own
// reads what the compositor sends it (each new selection), so the
// compositor never finds it full and drops it.
class SpareDataControlDevice {
public:
    static SpareDataControlDevice& shared();

    SpareDataControlDevice() = default;
    ~SpareDataControlDevice();
    SpareDataControlDevice(const SpareDataControlDevice&) = delete;
    SpareDataControlDevice& operator=(const SpareDataControlDevice&) = delete;

    // The connection kept, or null; it is the caller's alone from here on.
    std::unique_ptr<DataControlDevice> take();
    // Keeps a connection still in order for the next read, in place of
    // the one kept before.
    void keep(std::unique_ptr<DataControlDevice> device);
    // Connects on the spare's thread when none is kept, so that the first
    // read finds one; returns at once.
    void prepare();

private:
    void startThread();
    void run();

    std::mutex mutex_;
    std::unique_ptr<DataControlDevice> device_;  // under mutex_
    bool started_ = false;                       // under mutex_
    WakeQueue wake_;
    std::thread thread_;
};

}  // namespace corvelle
