// SPDX-License-Identifier: MIT
// The two paths of the global shortcuts, timed as a person meets them on a
// private X server with keys typed by xdotool, or on a headless sway with
// keys typed by wtype (CORVELLE_BENCH_KEYS=wtype): from the digit after the
// paste chord to the Ctrl+V arriving at the application, and from Super+C to
// the slot holding the selection. Both ends are seen by a window of this
// program, on one clock. Prints "name=value" words. On X11 the same runs
// follow with the fixed waits the paths had before (the daemon's copy tool
// and 50 ms before Ctrl+V, 100 ms after Ctrl+C), as the "_fixed_" figures.

#include "services/daemon_link/daemon_connector.h"
#include "services/platform/platform_backends.h"
#include "services/shortcuts/shortcut_manager.h"
#include "wait_until.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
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

// The user's keys, as the session's own test tool types them: xdotool on
// X11, wtype on sway (CORVELLE_BENCH_KEYS=wtype), KWin's fake input through
// kwin_keys on KWin (CORVELLE_BENCH_KEYS=kwin, CORVELLE_KWIN_KEYS its path).
struct Keys {
    QByteArray tool = qgetenv("CORVELLE_BENCH_KEYS");
    bool wayland = !tool.isEmpty();

    void pasteChord() const
    {
        if (tool == "wtype")
            QProcess::startDetached("wtype", {"-M", "logo", "-k", "v", "-m", "logo"});
        else if (tool == "kwin")
            kwinKeys("--mod logo --key v");
        else
            QProcess::startDetached("xdotool", {"key", "super+v"});
    }

    // On sway and KWin the target does not see the Super of a bound chord
    // go down: a key typed just before is the start mark there.
    void saveChord() const
    {
        if (tool == "wtype")
            QProcess::startDetached("wtype", {"-k", "F24", "-M", "logo", "-k", "c", "-m", "logo"});
        else if (tool == "kwin")
            kwinKeys("--key space", "--mod logo --key c");
        else
            QProcess::startDetached("xdotool", {"key", "super+c"});
    }

    // A key the target sees just before the digit: the start mark. On X11
    // Shift (the grab of the digits ignores it); on sway F24, since a
    // binding there matches only the modifiers it names. wtype numbers each
    // key it names from code 9 up, so letting go of keys never pressed puts
    // the 3 on the code of its key on a real keyboard. kwin_keys types one
    // key a run: its mark (Space) comes a run earlier, which the figure
    // includes.
    void markThenThree() const
    {
        if (tool == "wtype")
            QProcess::startDetached("wtype", {"-k", "F24", "-p", "F13", "-p", "F14", "-k", "3"});
        else if (tool == "kwin")
            kwinKeys("--key space", "--key 3");
        else
            QProcess::startDetached("xdotool", {"keydown", "--delay", "0", "shift", "3", "keyup", "--delay", "0", "3",
                                                "shift"});
    }

private:
    // kwin_keys runs one after the other, each with these arguments.
    static void kwinKeys(const QString& first, const QString& then = {})
    {
        QString script = QStringLiteral("\"$0\" ") + first;
        if (!then.isEmpty())
            script += QStringLiteral(" && \"$0\" ") + then;
        QProcess::startDetached("/bin/sh", {"-c", script, qEnvironmentVariable("CORVELLE_KWIN_KEYS")});
    }
};

// Copies its selection on Ctrl+C and notes when keys arrive.
class Target : public QRasterWindow {
public:
    QString selection;
    std::optional<qint64> mark, firstSuper, ctrlV;
    QStringList seen;  // the keys of this run, for a failure's message

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const qint64 now = clock_.nsecsElapsed();
        seen.append(QKeySequence(int(event->modifiers()) | event->key()).toString());
        if ((event->key() == Qt::Key_Shift || event->key() == Qt::Key_F24 || event->key() == Qt::Key_Space) && !mark)
            mark = now;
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

struct Figures {
    std::vector<double> paste, save;
    QString error;
};

Figures measure(DaemonConnector& connector, Target& target, const Keys& keys, ShortcutManager::ClipboardTiming timing)
{
    Figures figures;
    ShortcutManager manager(connector, PlatformBackends::current(), timing);
    manager.startEventTap();
    if (!manager.eventTapRunning()) {
        figures.error = QStringLiteral("the shortcuts did not start");
        return figures;
    }
    constexpr int runs = 30;
    for (int i = 0; i < runs; ++i) {
        target.mark.reset();
        target.ctrlV.reset();
        target.seen.clear();
        keys.pasteChord();
        if (!waitUntil([&] { return manager.pasteFlowState() == ShortcutManager::PasteFlowState::waitingForDigit; })) {
            figures.error = QStringLiteral("the paste chord did not start the flow, run %1").arg(i);
            return figures;
        }
        // KGlobalAccel takes the digits for the stage once the chord has
        // arrived, over D-Bus; a person's digit comes 100 ms or more after
        // the chord, and the figure starts at the mark, not at the chord.
        if (keys.tool == "kwin")
            waitUntil([] { return false; }, 100);
        keys.markThenThree();
        if (!waitUntil([&] { return target.mark && target.ctrlV; })) {
            figures.error = QStringLiteral("no paste arrived, run %1; the target saw: %2")
                                .arg(i)
                                .arg(target.seen.isEmpty() ? QStringLiteral("nothing") : target.seen.join(' '));
            return figures;
        }
        figures.paste.push_back(double(*target.ctrlV - *target.mark) / 1e6);
        waitUntil([] { return false; }, 100);
    }

    for (int i = 0; i < runs; ++i) {
        target.firstSuper.reset();
        target.mark.reset();
        target.selection = QStringLiteral("saved %1 %2").arg(int(timing)).arg(i);
        keys.saveChord();
        const QString wanted = target.selection;
        std::optional<qint64> saved;
        if (!waitUntil([&] {
                for (int slot = 1; slot <= 9 && !saved; ++slot) {
                    if (slotText(connector, slot) == wanted)
                        saved = clock_.nsecsElapsed();
                }
                return saved.has_value();
            })) {
            figures.error = QStringLiteral("nothing was saved");
            return figures;
        }
        const std::optional<qint64> start = keys.wayland ? target.mark : target.firstSuper;
        if (!start) {
            figures.error = QStringLiteral("the target did not see the chord begin, run %1").arg(i);
            return figures;
        }
        figures.save.push_back(double(*saved - *start) / 1e6);
        waitUntil([] { return false; }, 100);
    }
    return figures;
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
    Target target;
    target.resize(200, 100);
    target.show();
    target.requestActivate();
    if (!waitUntil([&] { return target.isActive(); }))
        return fail("the target window did not get the focus");

    const Keys keys;
    connector.setSlot(3, QStringLiteral("bench"));
    // The fixed waits of before are measured beside the paths in use, each
    // with a manager of its own holding the chords in turn.
    const Figures confirmed = measure(connector, target, keys, ShortcutManager::ClipboardTiming::whenConfirmed);
    if (!confirmed.error.isEmpty())
        return fail(qPrintable(confirmed.error));
    std::printf("paste_median_ms=%.1f paste_p95_ms=%.1f save_median_ms=%.1f save_p95_ms=%.1f\n",
                percentile(confirmed.paste, 0.5), percentile(confirmed.paste, 0.95), percentile(confirmed.save, 0.5),
                percentile(confirmed.save, 0.95));
    const Figures fixed = measure(connector, target, keys, ShortcutManager::ClipboardTiming::fixedWaits);
    if (!fixed.error.isEmpty())
        return fail(qPrintable(fixed.error));
    std::printf("paste_fixed_median_ms=%.1f paste_fixed_p95_ms=%.1f save_fixed_median_ms=%.1f "
                "save_fixed_p95_ms=%.1f\n",
                percentile(fixed.paste, 0.5), percentile(fixed.paste, 0.95), percentile(fixed.save, 0.5),
                percentile(fixed.save, 0.95));
    return 0;
}
