// How long the clipboard tab takes to show a changed slot: from sending the
// change until the tab has drawn the frame with it, the daemon's state event
// and the redraw included. Nine slots hold 10 KB of text each. Prints
// "median_ms=... p95_ms=..." for run_benchmarks.py.

#include "services/daemon_connector.h"
#include "shell/shell_bridge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace corvelle;

namespace {

constexpr int changes = 60;

QString tenKilobytes(int seed)
{
    QString text;
    while (text.size() < 10 * 1024)
        text += QStringLiteral("Change %1 of a long note that wraps over many lines. ").arg(seed);
    return text;
}

bool waitUntil(const std::function<bool()>& done, int ms = 10000)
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
    if (!waitUntil([&] { return connector.connectionState() == DaemonConnector::ConnectionState::connected; }))
        return std::fputs("no daemon\n", stderr), 1;
    for (int slot = 1; slot <= 9; ++slot) {
        // Answered on this thread: wait with the event loop running.
        auto stored = connector.setSlot(slot, tenKilobytes(slot));
        waitUntil([&] { return stored.isFinished(); });
    }

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));  // where the Corvelle module's views are
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Corvelle\n"
                      "Window { width: 320; height: 480; visible: true; ClipboardPage { anchors.fill: parent } }",
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window)
        return std::fprintf(stderr, "%s\n", qPrintable(component.errorString())), 1;

    int frames = 0;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&] { ++frames; });
    waitUntil([&] { return frames > 0; });
    waitUntil([] { return false; }, 300);  // the first frames and states settle

    QList<double> samples;
    for (int i = 0; i < changes; ++i) {
        const int slot = i % 9 + 1;
        bool changed = false;
        auto seen = QObject::connect(&connector, &DaemonConnector::clipboardSlotsChanged, [&] { changed = true; });
        int drawnAfterChange = -1;
        auto drawn = QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&] {
            if (changed && drawnAfterChange < 0)
                drawnAfterChange = frames;
        });
        QElapsedTimer timer;
        timer.start();
        connector.setSlot(slot, tenKilobytes(100 + i));
        if (!waitUntil([&] { return drawnAfterChange >= 0; }))
            return std::fputs("the tab was not redrawn\n", stderr), 1;
        samples.append(timer.nsecsElapsed() / 1e6);
        QObject::disconnect(seen);
        QObject::disconnect(drawn);
        waitUntil([] { return false; }, 30);
    }
    std::sort(samples.begin(), samples.end());
    std::printf("median_ms=%.2f p95_ms=%.2f\n", samples[samples.size() / 2], samples[samples.size() * 95 / 100]);
    window.reset();
    return 0;
}
