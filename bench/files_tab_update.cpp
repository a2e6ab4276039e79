// SPDX-License-Identifier: MIT
// The files tab with 1,000 staged images (real JPEG thumbnails): how long
// its first frame takes once the page is created, and how long staging one
// more file takes to show, from sending the request to the frame drawn.
// Prints "first_draw_ms=... median_ms=... p95_ms=..." for run_benchmarks.py.

#include "page_bench.h"
#include "services/daemon_link/daemon_connector.h"
#include "shell/shell_bridge.h"

#include <QGuiApplication>

#include <algorithm>
#include <QFile>
#include <QTemporaryDir>

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace corvelle;
using namespace corvelle::bench;

namespace {

constexpr int additions = 30;

}  // namespace

int main(int argc, char* argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    ShellBridge bridge(nullptr);
    DaemonConnector& connector = DaemonConnector::shared();
    connector.connect();
    // Every thumbnail fetched first: the figures are for a settled shelf.
    if (!waitUntil([&] {
            const auto& files = connector.fileReferences();
            return files.size() >= 1000 && std::all_of(files.begin(), files.end(), [](const FileReference& f) {
                       return f.thumbnailData.has_value();
                   });
        }, 60000))
        return std::fputs("no daemon with 1,000 files\n", stderr), 1;

    QQmlEngine engine;
    int frames = 0;
    QElapsedTimer firstDraw;
    firstDraw.start();
    std::unique_ptr<QQuickWindow> window = showPage(engine, "FilesPage");
    if (!window)
        return 1;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&] { ++frames; });
    waitUntil([&] { return frames > 0; });
    const double firstDrawMs = firstDraw.nsecsElapsed() / 1e6;
    idle(500);

    QTemporaryDir folder;
    QList<double> samples;
    for (int i = 0; i < additions; ++i) {
        const QString path = folder.filePath(QStringLiteral("added-%1.txt").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        file.close();
        const double ms = timeToFrame(*window, &connector, &DaemonConnector::fileReferencesChanged,
                                      [&] { connector.addFile(path); });
        if (ms < 0)
            return std::fputs("the tab was not redrawn\n", stderr), 1;
        samples.append(ms);
        idle(30);
    }
    std::printf("first_draw_ms=%.2f ", firstDrawMs);
    printPercentiles(samples);
    std::printf("\n");
    return 0;
}
