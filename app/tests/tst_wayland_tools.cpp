// SPDX-License-Identifier: MIT
// The Wayland back-ends that drive command-line tools, on a real headless
// sway with the real wtype; the clipboard around the typed keys is set by our
// data-control owner, or by the real wl-copy and read by the real wl-paste.
// CTest runs this inside a private sway as an unprivileged user
// (app/tests/wayland/sway_session.py); CORVELLE_KEY_TARGET names the focused
// window that logs the keys it gets. Tools that never answer are shell
// scripts in a private PATH folder.

#include "services/platform/clipboard_owner.h"
#include "services/platform/key_typer.h"
#include "services/platform/shared/bounded_tool.h"
#include "test_support.h"
#include "wayland_key_target_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <future>

using namespace corvelle;
using namespace corvelle::testing;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t keysymEscape = 0xff1b;

// Runs a tool of the session and waits for it; output and errors go to
// /dev/null (wl-copy leaves a process that would hold a pipe open).
int runQuietly(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return -1;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// What wl-paste reads, exactly (no newline added).
QByteArray pasted(const QString& type = QStringLiteral("text/plain;charset=utf-8"))
{
    QProcess process;
    process.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
    process.waitForFinished(5000);
    return process.readAllStandardOutput();
}

bool copy(const QByteArray& bytes, const QString& type)
{
    return runQuietly(QStringLiteral("wl-copy"), {QStringLiteral("--type"), type}, bytes) == 0;
}

// Whether the process is gone (or a zombie no one reaps: the session's
// first process does not).
bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray fields = stat.readAll();
    return fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";
}

// A folder put first in PATH holding tools that never answer. Each starts a
// process of its own in the background (which the time limit must end too)
// and writes both pids to <tool>.<pid>.pids.
class HangingTools {
public:
    HangingTools()
    {
        oldPath_ = qgetenv("PATH");
        for (const char* name : {"wtype", "hang"}) {
            QFile script(folder_.filePath(QString::fromLatin1(name)));
            openOrStop(script, QIODevice::WriteOnly);
            script.write("#!/bin/sh\nsleep 60 &\necho $$ $! > \"" + folder_.path().toUtf8() + "/" + name +
                         ".$$.pids\"\nexec sleep 60\n");
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        qputenv("PATH", folder_.path().toUtf8() + ':' + oldPath_);
    }
    ~HangingTools() { qputenv("PATH", oldPath_); }

    // Every process the tool of that name started, in all its runs so far.
    QList<qint64> pids(const QString& name) const
    {
        QList<qint64> pids;
        const QDir folder(folder_.path());
        for (const QString& entry : folder.entryList({name + QStringLiteral(".*.pids")}, QDir::Files)) {
            QFile file(folder.filePath(entry));
            if (file.open(QIODevice::ReadOnly)) {
                for (const QByteArray& pid : file.readAll().simplified().split(' '))
                    pids << pid.toLongLong();
            }
        }
        return pids;
    }

    bool allEnded(const QString& name) const
    {
        const auto list = pids(name);
        return !list.isEmpty() && std::all_of(list.begin(), list.end(), processEnded);
    }

private:
    QTemporaryDir folder_;
    QByteArray oldPath_;
};

}  // namespace

class TestWaylandTools : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("SWAYSOCK"),
                 "run inside sway: python3 app/tests/wayland/sway_session.py -- tst_wayland_tools");
        QVERIFY2(QFile::exists(qEnvironmentVariable("CORVELLE_KEY_TARGET")), "CORVELLE_KEY_TARGET names no program");
    }

    // --- the bounded tool runner -------------------------------------------

    void toolTakesInputAndGivesOutput()
    {
        BoundedTool tool;
        tool.program = QStringLiteral("cat");
        tool.input = QByteArray("  line one\nline two\n\xc3\xa9 ");
        tool.maxOutput = 1024;
        const auto result = tool.run();
        QVERIFY(result.started);
        QCOMPARE(result.exitStatus, std::optional<int>(0));
        QVERIFY(result.succeeded());
        QCOMPARE(result.output, tool.input);
    }

    void toolOutputIsCutAtTheBound()
    {
        BoundedTool tool;
        tool.program = QStringLiteral("head");
        tool.arguments = {QStringLiteral("-c"), QStringLiteral("10000000"), QStringLiteral("/dev/zero")};
        tool.maxOutput = 1000;
        const auto result = tool.run();
        QVERIFY(result.cut);
        QVERIFY(!result.succeeded());
        QCOMPARE(result.output.size(), 1000);
        QVERIFY(!result.exitStatus);  // killed for it
    }

    void toolMissingIsNotStarted()
    {
        BoundedTool tool;
        tool.program = QStringLiteral("corvelle-no-such-tool");
        const auto result = tool.run();
        QVERIFY(!result.started);
        QCOMPARE(result.problem, QStringLiteral("corvelle-no-such-tool is not installed"));
    }

    void toolStatusAndErrors()
    {
        BoundedTool tool;
        tool.program = QStringLiteral("sh");
        tool.arguments = {QStringLiteral("-c"), QStringLiteral("echo out; echo complaint >&2; exit 3")};
        tool.maxErrors = 5;
        const auto result = tool.run();
        QCOMPARE(result.exitStatus, std::optional<int>(3));
        QCOMPARE(result.errors, QByteArray("compl"));
        QVERIFY(result.output.isEmpty());  // no bound given: /dev/null
    }

    // Only the three standard descriptors reach the tool, whatever we hold
    // open without close-on-exec.
    void toolInheritsNoDescriptors()
    {
        const int held = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
        QVERIFY(held > 2);
        BoundedTool tool;
        tool.program = QStringLiteral("sh");
        // Only built-in commands: the shell opens nothing of its own.
        tool.arguments = {QStringLiteral("-c"), QStringLiteral("n=0; while [ $n -lt 1024 ]; do "
                                                               "[ -e /proc/self/fd/$n ] && printf '%s ' $n; "
                                                               "n=$((n+1)); done")};
        tool.maxOutput = 1024;
        const auto result = tool.run();
        ::close(held);
        QCOMPARE(result.output.trimmed(), QByteArray("0 1 2"));
    }

    // The tool and what it started in the background are killed at the
    // limit, on the worker thread that runs it; the main thread runs on.
    void toolThatNeverEndsIsKilledAtTheLimit()
    {
        HangingTools tools;
        EventLoopGaps gaps;
        QElapsedTimer clock;
        clock.start();
        auto run = std::async(std::launch::async, [] {
            BoundedTool tool;
            tool.program = QStringLiteral("hang");
            tool.maxOutput = 100;
            tool.deadline = Clock::now() + 2s;
            return tool.run();
        });
        QVERIFY(waitFor([&] { return run.wait_for(0s) == std::future_status::ready; }, 6000));
        const auto result = run.get();
        QVERIFY(result.timedOut);
        QCOMPARE(result.signal, SIGKILL);
        QVERIFY2(clock.elapsed() >= 1950 && clock.elapsed() < 3500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(waitFor([&] { return tools.allEnded(QStringLiteral("hang")); }, 2000));
        QVERIFY2(gaps.longestMs() < 1000, qPrintable(QString::number(gaps.longestMs())));
    }

    // --- typing through wtype -----------------------------------------------

    void typerAvailableHere()
    {
        auto typer = KeyTyper::createWtype();
        QCOMPARE(typer->unavailableReason(), std::nullopt);
    }

    void typerWithoutWaylandDisplay()
    {
        const QByteArray display = qgetenv("WAYLAND_DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        auto typer = KeyTyper::createWtype();
        qputenv("WAYLAND_DISPLAY", display);
        const auto reason = typer->unavailableReason();
        QVERIFY(reason);
        QVERIFY2(reason->contains(QStringLiteral("WAYLAND_DISPLAY")), qPrintable(*reason));
        typer->typeWithCtrl('v');  // does nothing, at once
    }

    void typerWithoutWtype()
    {
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir empty;
        qputenv("PATH", empty.path().toUtf8());
        auto typer = KeyTyper::createWtype();
        qputenv("PATH", path);
        QCOMPARE(typer->unavailableReason(), std::optional<QString>(QStringLiteral("wtype is not installed")));
    }

    // Super stays held on another keyboard (a second virtual keyboard: the
    // target sees Super+X from it), and the Ctrl+V typed meanwhile reaches
    // the target with Ctrl the only modifier, and pastes.
    void ctrlVIsExactlyCtrlWhileSuperIsHeld()
    {
        auto owner = ClipboardOwner::createDataControl();
        std::optional<bool> offered;
        owner->offerText(QStringLiteral("from corvelle"), false, [&](bool ok) { offered = ok; });
        QVERIFY(waitFor([&] { return offered.has_value(); }, 5000));
        QVERIFY(*offered);

        KeyTarget target;
        QVERIFY(target.waitUntilFocused());
        auto typer = KeyTyper::createWtype();
        QCOMPARE(typer->unavailableReason(), std::nullopt);

        QProcess held;
        held.start(QStringLiteral("wtype"), {"-M", "logo", "-k", "x", "-s", "5000", "-m", "logo"});
        QVERIFY(target.waitForLine(QRegularExpression(QStringLiteral("^press key=X .*mods=meta "))));

        QElapsedTimer clock;
        clock.start();
        typer->typeWithCtrl('v');
        QVERIFY(clock.elapsed() < 500);
        QVERIFY(target.waitForLine(QRegularExpression(QStringLiteral("^press key=V "))));
        QVERIFY2(held.state() == QProcess::Running, "Super was let go before the Ctrl+V");
        const QStringList presses = target.presses(QStringLiteral("V"));
        QCOMPARE(presses.size(), 1);
        QVERIFY2(presses.first().contains(QStringLiteral(" mods=ctrl ")), qPrintable(presses.first()));
        QVERIFY(waitFor([&] { return target.text().endsWith(QStringLiteral("from corvelle")); }, 5000));
        held.kill();
        held.waitForFinished();
    }

    // Keys come in the order asked for, each without modifiers.
    void keysInOrder()
    {
        KeyTarget target;
        QVERIFY(target.waitUntilFocused());
        auto typer = KeyTyper::createWtype();
        for (char digit = '1'; digit <= '9'; ++digit)
            typer->typeKey(std::uint32_t(digit));
        typer->typeKey(keysymEscape);
        QVERIFY(waitFor([&] { return !target.presses(QStringLiteral("Esc")).isEmpty(); }, 10000));
        QCOMPARE(target.text(), QStringLiteral("123456789"));
        QVERIFY2(target.presses(QStringLiteral("Esc")).first().contains(QStringLiteral(" mods=none ")),
                 qPrintable(target.presses(QStringLiteral("Esc")).first()));
    }

    // Ctrl+C in the focused application puts its selection on the clipboard.
    void ctrlCCopiesTheSelection()
    {
        QVERIFY(copy("before", QStringLiteral("text/plain;charset=utf-8")));
        const QString text = QStringLiteral("  selected ✓ text ");
        KeyTarget target({QStringLiteral("--text"), text});
        QVERIFY(target.waitUntilFocused());
        auto typer = KeyTyper::createWtype();
        typer->typeWithCtrl('c');
        QVERIFY(waitFor([&] { return QString::fromUtf8(pasted()) == text; }, 5000));
        QVERIFY(target.presses(QStringLiteral("C")).first().contains(QStringLiteral(" mods=ctrl ")));
    }

    // A wtype that never ends is killed at its limit; calls still return at
    // once, the keys after it wait their turn, and the reason says why.
    void typingThatHangsIsKilled()
    {
        HangingTools tools;
        auto typer = KeyTyper::createWtype();  // its probe hangs too
        QElapsedTimer clock;
        clock.start();
        typer->typeWithCtrl('v');
        typer->typeKey(keysymEscape);
        QVERIFY(clock.elapsed() < 500);
        const auto reason = typer->unavailableReason();  // waits for the probe, at most its limit
        QVERIFY(reason);
        QVERIFY2(reason->contains(QStringLiteral("did not finish")), qPrintable(*reason));
        QVERIFY(clock.elapsed() < 4000);
        // The probe is over; the Ctrl+V runs next.
        QVERIFY(waitFor([&] { return tools.pids(QStringLiteral("wtype")).size() == 4; }, 1000));
        typer.reset();  // waits for the run under way (its limit), drops the Escape
        QVERIFY(waitFor([&] { return tools.allEnded(QStringLiteral("wtype")); }, 1000));
        QTest::qWait(200);
        QCOMPARE(tools.pids(QStringLiteral("wtype")).size(), 4);
    }

    // Under a real compositor without the protocol, wtype says so; here a
    // stand-in says what wtype 0.4 says.
    void compositorWithoutVirtualKeyboard()
    {
        QTemporaryDir folder;
        QFile script(folder.filePath(QStringLiteral("wtype")));
        openOrStop(script, QIODevice::WriteOnly);
        script.write("#!/bin/sh\necho 'Compositor does not support the virtual keyboard protocol' >&2\nexit 1\n");
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        script.close();
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", folder.path().toUtf8() + ':' + path);
        auto typer = KeyTyper::createWtype();
        const auto reason = typer->unavailableReason();
        qputenv("PATH", path);
        QVERIFY(reason);
        QVERIFY2(reason->contains(QStringLiteral("zwp_virtual_keyboard_manager_v1")), qPrintable(*reason));
    }
};

QTEST_GUILESS_MAIN(TestWaylandTools)
#include "tst_wayland_tools.moc"
