// SPDX-License-Identifier: MIT
// The screenshot watcher: from a screenshot written into the watched folder
// until the files tab has drawn it, and the cost of one poll of a folder of
// 10,000 files (half of them older screenshots).
// Prints "staged_p50_ms=... staged_p95_ms=... poll_10000_ms=..." for run_benchmarks.py.

#include "page_bench.h"
#include "services/daemon_link/daemon_connector.h"
#include "services/screenshots/screenshot_watcher.h"
#include "shell/shell_bridge.h"

#include <QGuiApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace corvelle;
using namespace corvelle::bench;

namespace {

constexpr int screenshots = 15;
constexpr int polls = 50;

bool isStaged(const DaemonConnector& connector, const QString& path)
{
    for (const FileReference& file : connector.fileReferences())
        if (file.filePath == path)
            return true;
    return false;
}

double median(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char* argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QTemporaryDir folder;
    QSettings().setValue(QString::fromLatin1(ScreenshotWatcher::bookmarkKey), folder.path());
    ShellBridge bridge(nullptr);
    DaemonConnector& connector = DaemonConnector::shared();
    connector.connect();
    if (!waitUntil([&] { return connector.connectionState() == DaemonConnector::ConnectionState::connected; }))
        return std::fputs("no daemon\n", stderr), 1;

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window = showPage(engine, "FilesPage");
    if (!window)
        return 1;
    ScreenshotWatcher& watcher = ScreenshotWatcher::shared();
    watcher.startWatching();
    idle(500);

    QList<double> staged;
    for (int i = 0; i < screenshots; ++i) {
        const QString path = folder.filePath(QStringLiteral("Screenshot_20260101_1000%1.png").arg(i, 2, 10, QChar('0')));
        bool drawn = false;
        auto onFrame = QObject::connect(window.get(), &QQuickWindow::frameSwapped,
                                        [&] { drawn = drawn || isStaged(connector, path); });
        QElapsedTimer timer;
        timer.start();
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(4096, 'x'));
        file.close();
        const bool ok = waitUntil([&] { return drawn; }, 10000);
        QObject::disconnect(onFrame);
        if (!ok)
            return std::fputs("the screenshot was not shown\n", stderr), 1;
        staged.append(timer.nsecsElapsed() / 1e6);
        // The next one lands at another point of the poll's second.
        idle(137 + 61 * i);
    }
    watcher.stopWatching();

    for (int i = 0; i < 10000; ++i) {
        const QString name = i % 2 ? QStringLiteral("photo-%1.jpg").arg(i)
                                   : QStringLiteral("Screenshot_20250101_%1.png").arg(100000 + i);
        QFile(folder.filePath(name)).open(QIODevice::WriteOnly);
    }
    watcher.startWatching();
    if (!waitUntil([&] { return watcher.isWatching(); }))
        return std::fputs("watching did not start\n", stderr), 1;
    // From the ask until the answer of the look, made on another thread, is applied.
    int scans = 0;
    QObject::connect(&watcher, &ScreenshotWatcher::folderScanned, [&] { ++scans; });
    const auto scanOnce = [&] {
        const int before = scans;
        watcher.checkForNewScreenshots();
        return waitUntil([&] { return scans > before; }, 20000, 0);
    };
    if (!scanOnce())  // the first poll looks at every name once
        return std::fputs("the folder was not scanned\n", stderr), 1;
    QList<double> pollMs;
    for (int i = 0; i < polls; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!scanOnce())
            return std::fputs("the folder was not scanned\n", stderr), 1;
        pollMs.append(timer.nsecsElapsed() / 1e6);
    }
    watcher.stopWatching();
    std::sort(staged.begin(), staged.end());
    std::printf("staged_p50_ms=%.1f staged_p95_ms=%.1f poll_10000_ms=%.3f\n", median(staged),
                staged[staged.size() * 95 / 100], median(pollMs));
    return 0;
}
