// SPDX-License-Identifier: MIT
// How much main-thread time one state costs the application's connector
// with 1,000 staged images: CPU time of the main thread from a slot change
// sent until its state is applied (sending, receiving, decoding, applying).
// Prints "median_ms=... p95_ms=..." for run_benchmarks.py.

#include "services/daemon_link/daemon_connector.h"
#include "wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace corvelle;

namespace {

constexpr int changes = 40;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    DaemonConnector& connector = DaemonConnector::shared();
    connector.connect();
    const auto allThumbnails = [&] {
        const auto& files = connector.fileReferences();
        return files.size() >= 1000 &&
               std::all_of(files.begin(), files.end(), [](const FileReference& f) { return f.thumbnailData.has_value(); });
    };
    if (!bench::waitUntil(allThumbnails, 60000))
        return std::fputs("no daemon with 1,000 images and their thumbnails\n", stderr), 1;

    // Waiting blocks in the event loop, so the thread's CPU time is its work
    // for the state and not a polling loop's.
    QList<double> samples;
    for (int i = 0; i < changes; ++i) {
        QEventLoop loop;
        auto quit = QObject::connect(&connector, &DaemonConnector::stateApplied, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, [&] { loop.exit(1); });
        const double start = threadCpuMs();
        connector.setSlot(i % 9 + 1, QStringLiteral("change %1").arg(i));
        if (loop.exec() != 0)
            return std::fputs("no state after a slot change\n", stderr), 1;
        samples << threadCpuMs() - start;
        QObject::disconnect(quit);
    }
    std::sort(samples.begin(), samples.end());
    std::printf("median_ms=%.3f p95_ms=%.3f\n", samples[samples.size() / 2], samples[samples.size() * 95 / 100]);
    return 0;
}
