// SPDX-License-Identifier: MIT
#pragma once

// The benchmarks' one way to wait: runs the event loop until `done` or `ms`
// pass, so the daemon connection and any window are served meanwhile. It
// polls in slices of `sliceMs`: the smaller, the sooner a change is seen.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace corvelle::bench {

inline bool waitUntil(const std::function<bool()>& done, int ms = 20000, int sliceMs = 5)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
    }
    return true;
}

}  // namespace corvelle::bench
