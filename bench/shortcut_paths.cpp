// The two paths of the global shortcuts, timed as a person meets them on a
// private X server with keys typed by xdotool: from the digit after the paste
// chord to the Ctrl+V arriving at the application, and from Super+C to the
// slot holding the selection. Both ends are seen by a window of this program,
// on one clock. Prints "name=value" words.

#include "services/daemon_connector.h"
#include "services/shortcut_manager.h"
#include "wait_until.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QRasterWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using namespace corvelle;

namespace {

QElapsedTimer clock_;

// Polled every millisecond: the figures are a few tens of milliseconds.
bool waitUntil(const std::function<bool()>& done, int ms = 10000)
{
    return bench::waitUntil(done, ms, 1);
}

void xdotool(const QStringList& args)
{
    QProcess::startDetached("xdotool", args);
}

// Copies its selection on Ctrl+C and notes when keys arrive.
class Target : public QRasterWindow {
public:
    QString selection;
    std::optional<qint64> firstShift, firstSuper, ctrlV;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const qint64 now = clock_.nsecsElapsed();
        if (event->key() == Qt::Key_Shift && !firstShift)
            firstShift = now;
        if ((event->key() == Qt::Key_Meta || event->key() == Qt::Key_Super_L) && !firstSuper)
            firstSuper = now;
        if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_V && !ctrlV)
            ctrlV = now;
        if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_C)
            QGuiApplication::clipboard()->setText(selection);
    }
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

QString slotText(const DaemonConnector& connector, int index)
{
    for (const ClipboardSlot& slot : connector.clipboardSlots()) {
        if (slot.slotIndex == index)
            return slot.content;
    }
    return {};
}

int fail(const char* what)
{
    std::fprintf(stderr, "shortcut_paths: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    clock_.start();
    DaemonConnector connector;
    connector.connect();
    if (!waitUntil([&] { return connector.connectionState() == DaemonConnector::ConnectionState::connected; }))
        return fail("no daemon");
    ShortcutManager manager(connector);
    manager.startEventTap();
    if (!manager.eventTapRunning())
        return fail("the shortcuts did not start");
    Target target;
    target.resize(200, 100);
    target.show();
    target.requestActivate();
    if (!waitUntil([&] { return target.isActive(); }))
        return fail("the target window did not get the focus");

    constexpr int runs = 30;
    connector.setSlot(3, QStringLiteral("bench"));
    std::vector<double> paste;
    for (int i = 0; i < runs; ++i) {
        target.firstShift.reset();
        target.ctrlV.reset();
        xdotool({"key", "super+v"});
        if (!waitUntil([&] { return manager.pasteFlowState() == ShortcutManager::PasteFlowState::waitingForDigit; }))
            return fail(qPrintable(QStringLiteral("the paste chord did not start the flow, run %1").arg(i)));
        // Shift goes to the target just before the digit: the start mark.
        xdotool({"keydown", "--delay", "0", "shift", "3", "keyup", "--delay", "0", "3", "shift"});
        if (!waitUntil([&] { return target.firstShift && target.ctrlV; }))
            return fail("no paste arrived");
        paste.push_back(double(*target.ctrlV - *target.firstShift) / 1e6);
        waitUntil([] { return false; }, 100);
    }

    std::vector<double> save;
    for (int i = 0; i < runs; ++i) {
        target.firstSuper.reset();
        target.selection = QStringLiteral("saved %1").arg(i);
        xdotool({"key", "super+c"});
        const QString wanted = target.selection;
        std::optional<qint64> saved;
        if (!waitUntil([&] {
                for (int slot = 1; slot <= 9 && !saved; ++slot) {
                    if (slotText(connector, slot) == wanted)
                        saved = clock_.nsecsElapsed();
                }
                return saved.has_value();
            }))
            return fail("nothing was saved");
        if (!target.firstSuper)
            return fail(qPrintable(QStringLiteral("the target did not see Super go down, run %1").arg(i)));
        save.push_back(double(*saved - *target.firstSuper) / 1e6);
        waitUntil([] { return false; }, 100);
    }
    std::printf("paste_median_ms=%.1f paste_p95_ms=%.1f save_median_ms=%.1f save_p95_ms=%.1f\n",
                percentile(paste, 0.5), percentile(paste, 0.95), percentile(save, 0.5), percentile(save, 0.95));
    return 0;
}
