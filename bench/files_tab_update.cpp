// The files tab with 1,000 staged images (real JPEG thumbnails): how long
// its first frame takes once the page is created, and how long staging one
// more file takes to show, from sending the request to the frame drawn.
// Prints "first_draw_ms=... median_ms=... p95_ms=..." for run_benchmarks.py.

#include "services/daemon_connector.h"
#include "shell/shell_bridge.h"
#include "viewmodels/thumbnail_provider.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace corvelle;

namespace {

constexpr int additions = 30;

bool waitUntil(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    ShellBridge bridge(nullptr);
    DaemonConnector& connector = DaemonConnector::shared();
    connector.connect();
    if (!waitUntil([&] { return connector.fileReferences().size() >= 1000; }))
        return std::fputs("no daemon with 1,000 files\n", stderr), 1;

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QString::fromLatin1(ThumbnailProvider::name), new ThumbnailProvider);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Corvelle\n"
                      "Window { width: 320; height: 480; visible: true; FilesPage { anchors.fill: parent } }",
                      QUrl());
    int frames = 0;
    QElapsedTimer firstDraw;
    firstDraw.start();
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window)
        return std::fprintf(stderr, "%s\n", qPrintable(component.errorString())), 1;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&] { ++frames; });
    waitUntil([&] { return frames > 0; });
    const double firstDrawMs = firstDraw.nsecsElapsed() / 1e6;
    waitUntil([] { return false; }, 500);

    QTemporaryDir folder;
    QList<double> samples;
    for (int i = 0; i < additions; ++i) {
        const QString path = folder.filePath(QStringLiteral("added-%1.txt").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        file.close();
        bool changed = false;
        auto seen = QObject::connect(&connector, &DaemonConnector::fileReferencesChanged, [&] { changed = true; });
        bool drawn = false;
        auto frame = QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&] { drawn = drawn || changed; });
        QElapsedTimer timer;
        timer.start();
        connector.addFile(path);
        if (!waitUntil([&] { return drawn; }))
            return std::fputs("the tab was not redrawn\n", stderr), 1;
        samples.append(timer.nsecsElapsed() / 1e6);
        QObject::disconnect(seen);
        QObject::disconnect(frame);
        waitUntil([] { return false; }, 30);
    }
    std::sort(samples.begin(), samples.end());
    std::printf("first_draw_ms=%.2f median_ms=%.2f p95_ms=%.2f\n", firstDrawMs, samples[samples.size() / 2],
                samples[samples.size() * 95 / 100]);
    window.reset();
    return 0;
}
