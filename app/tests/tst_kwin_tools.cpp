// SPDX-License-Identifier: MIT
// Typing through KWin's fake input, and the wlr data-control clipboard, on a
// real headless KWin. CTest runs this inside a private KWin as an
// unprivileged user (app/tests/wayland/kwin_session.py); CORVELLE_KEY_TARGET
// names the focused window that logs the keys it gets, CORVELLE_KWIN_KEYS
// the tool that types as the user. With CORVELLE_NO_FAKE_INPUT set it runs
// on a compositor that does not let it type (KWin with its permission
// checks on, or sway), where only compositorWithoutFakeInput applies.

#include "services/platform/clipboard_connection.h"
#include "services/platform/clipboard_owner.h"
#include "services/platform/key_typer.h"
#include "services/platform/wayland/wayland_connection.h"
#include "test_support.h"
#include "wayland_key_target_process.h"

#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace corvelle;
using namespace corvelle::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t keysymEscape = 0xff1b;

bool fakeInputRefused()
{
    return !qEnvironmentVariableIsEmpty("CORVELLE_NO_FAKE_INPUT");
}

// A modifier the user holds down on a keyboard of their own, for `ms`.
class HeldModifier {
public:
    HeldModifier(const QString& modifier, int ms)
    {
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(qEnvironmentVariable("CORVELLE_KWIN_KEYS"),
                       {QStringLiteral("--mod"), modifier, QStringLiteral("--hold-ms"), QString::number(ms)});
    }
    ~HeldModifier()
    {
        // Let it release the key itself: KWin may keep a key of a keyboard
        // that vanished held down.
        if (!process_.waitForFinished(15000))
            process_.kill();
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

// Sets an environment variable for a scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name))
    {
        had_ = qEnvironmentVariableIsSet(name);
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    ~ScopedVariable() { had_ ? qputenv(name_, old_) : qunsetenv(name_); }

private:
    const char* name_;
    QByteArray old_;
    bool had_ = false;
};

}  // namespace

class TestKwinTools : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                 "run inside KWin: python3 app/tests/wayland/kwin_session.py -- tst_kwin_tools");
        QVERIFY2(QFile::exists(qEnvironmentVariable("CORVELLE_KEY_TARGET")), "CORVELLE_KEY_TARGET names no program");
        QVERIFY2(QFile::exists(qEnvironmentVariable("CORVELLE_KWIN_KEYS")), "CORVELLE_KWIN_KEYS names no program");
    }

    // --- typing -------------------------------------------------------------

    void typedKeysCarryOnlyTheirModifiers_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("held");  // a modifier the user holds, or empty
        QTest::addColumn<QString>("heldName");  // a pattern of the target's name for it
        QTest::addColumn<QString>("expected");  // the target's log line, up to the text
        const QString ctrlV = QStringLiteral("press key=V keysym=0x76 mods=ctrl ");
        const QString escape = QStringLiteral("press key=Esc keysym=0xff1b mods=none ");
        // Qt 6.4 names the key Super_L, Qt 6.8 and later Meta.
        const QString superName = QStringLiteral("(Super_L|Meta)");
        QTest::newRow("ctrl+v") << "v" << "" << "" << ctrlV;
        // Super stays down after Super+V, 1 when the user is slow to let go.
        QTest::newRow("ctrl+v, Super held") << "v" << "logo" << superName << ctrlV;
        QTest::newRow("ctrl+v, Alt held") << "v" << "alt" << "Alt" << ctrlV;
        QTest::newRow("escape") << "escape" << "" << "" << escape;
        QTest::newRow("escape, Super held") << "escape" << "logo" << superName << escape;
        QTest::newRow("escape, Ctrl held") << "escape" << "ctrl" << "Control" << escape;
    }

    void typedKeysCarryOnlyTheirModifiers()
    {
        QFETCH(QString, key);
        QFETCH(QString, held);
        QFETCH(QString, heldName);
        QFETCH(QString, expected);
        if (fakeInputRefused())
            QSKIP("this compositor does not let us type");
        KeyTarget target;
        QVERIFY(target.waitUntilFocused());
        auto typer = KeyTyper::createKwinFakeInput();
        QCOMPARE(typer->unavailableReason(), std::nullopt);
        std::optional<HeldModifier> holding;
        if (!held.isEmpty()) {
            holding.emplace(held, 3000);
            QVERIFY(waitFor([&] { return !target.presses(heldName).isEmpty(); }, 5000));
        }
        key == QLatin1String("v") ? typer->typeWithCtrl('v') : typer->typeKey(keysymEscape);
        const QString name = key == QLatin1String("v") ? QStringLiteral("V") : QStringLiteral("Esc");
        QVERIFY(waitFor([&] { return !target.presses(name).isEmpty(); }, 5000));
        QVERIFY2(target.presses(name).first().startsWith(expected), qPrintable(target.lines().join('\n')));
    }

    // The target's selection read through data control while it has the
    // focus, then our text offered back and pasted over it.
    void copiesAndPastesThroughTheClipboard()
    {
        if (fakeInputRefused())
            QSKIP("this compositor does not let us type");
        const QString selected = QStringLiteral("  selected ✓ text ");
        KeyTarget target({QStringLiteral("--text"), selected});
        QVERIFY(target.waitUntilFocused());
        auto typer = KeyTyper::createKwinFakeInput();
        typer->typeWithCtrl('c');
        auto opened = ClipboardConnection::openDataControl();
        QVERIFY2(opened.connection, qPrintable(opened.error));
        const QString utf8 = QStringLiteral("text/plain;charset=utf-8");
        QVERIFY(waitFor([&] { return opened.connection->formats(Clock::now() + 2s).contains(utf8); }, 5000));
        const auto copied = opened.connection->read(utf8, 1024, Clock::now() + 2s);
        QVERIFY(copied);
        QCOMPARE(QString::fromUtf8(copied->bytes), selected);

        const QString offered = QStringLiteral("offered back ✓");
        auto owner = ClipboardOwner::createDataControl();
        std::optional<bool> done;
        owner->offerText(offered, false, [&](bool ok) { done = ok; });
        // The owner's new connection is answered once KWin has checksummed this test program.
        const auto firstAnswer = std::chrono::milliseconds(wayland_connection::firstAnswerLimit);
        QVERIFY(waitFor([&] { return done.has_value(); }, int(firstAnswer.count()) + 5000));
        QVERIFY(*done);
        typer->typeWithCtrl('v');
        QVERIFY(waitFor([&] { return target.text() == offered; }, 5000));
    }

    // --- when it cannot type --------------------------------------------------

    void unavailableWithoutADisplay_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not set") << QByteArray() << "WAYLAND_DISPLAY is not set";
        QTest::newRow("no socket there") << QByteArray("/nonexistent/wayland-0") << "No Wayland display at";
    }

    void unavailableWithoutADisplay()
    {
        QFETCH(QByteArray, display);
        QFETCH(QString, reason);
        ScopedVariable variable("WAYLAND_DISPLAY", display);
        auto typer = KeyTyper::createKwinFakeInput();
        const auto found = typer->unavailableReason();
        QVERIFY(found);
        QVERIFY2(found->contains(reason), qPrintable(*found));
        typer->typeWithCtrl('v');  // does nothing, and does not fail
    }

    // A server of ours that takes the connection and never answers: the
    // round trip ends at its limit and says so; calls still return at once.
    void compositorThatNeverAnswers()
    {
        QTemporaryDir folder;
        QLocalServer server;
        QVERIFY(server.listen(folder.filePath(QStringLiteral("wayland-silent"))));
        ScopedVariable variable("WAYLAND_DISPLAY", server.fullServerName().toUtf8());
        auto typer = KeyTyper::createKwinFakeInput();
        typer->typeWithCtrl('v');
        const auto reason = typer->unavailableReason();
        QVERIFY(reason);
        QVERIFY2(reason->contains(QStringLiteral("answer")), qPrintable(*reason));
    }

    void compositorWithoutFakeInput()
    {
        if (!fakeInputRefused())
            QSKIP("needs a compositor that does not let us type: CTest runs it as app_kwin_tools_refused "
                  "(KWin with its permission checks) and app_kwin_tools_on_sway");
        auto typer = KeyTyper::createKwinFakeInput();
        const auto reason = typer->unavailableReason();
        QVERIFY(reason);
        QVERIFY2(reason->contains(QStringLiteral("org_kde_kwin_fake_input")), qPrintable(*reason));
    }

private:
    using Clock = std::chrono::steady_clock;
};

QTEST_GUILESS_MAIN(TestKwinTools)
#include "tst_kwin_tools.moc"
