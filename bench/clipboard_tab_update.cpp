// SPDX-License-Identifier: MIT
// How long the clipboard tab takes to show a changed slot: from sending the
// change until the tab has drawn the frame with it, the daemon's state event
// and the redraw included. Nine slots hold 10 KB of text each. Prints
// "median_ms=... p95_ms=..." for run_benchmarks.py.

#include "page_bench.h"
#include "services/daemon_link/daemon_connector.h"
#include "shell/shell_bridge.h"

#include <QGuiApplication>

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace corvelle;
using namespace corvelle::bench;

namespace {

constexpr int changes = 60;

QString tenKilobytes(int seed)
{
    QString text;
    while (text.size() < 10 * 1024)
        text += QStringLiteral("Change %1 of a long note that wraps over many lines. ").arg(seed);
    return text;
}

}  // namespace

int main(int argc, char* argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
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
    std::unique_ptr<QQuickWindow> window = showPage(engine, "ClipboardPage");
    if (!window)
        return 1;
    idle(300);  // the first frames and states settle

    QList<double> samples;
    for (int i = 0; i < changes; ++i) {
        const int slot = i % 9 + 1;
        const double ms = timeToFrame(*window, &connector, &DaemonConnector::clipboardSlotsChanged,
                                      [&] { connector.setSlot(slot, tenKilobytes(100 + i)); });
        if (ms < 0)
            return std::fputs("the tab was not redrawn\n", stderr), 1;
        samples.append(ms);
        idle(30);
    }
    printPercentiles(samples);
    std::printf("\n");
    return 0;
}
