// SPDX-License-Identifier: MIT
// Which back-end each capability gets from what the session offers, and
// that the session's sockets count only when they are our own user's.

#include "services/platform/platform_backends.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Feeds session descriptions to PlatformBackends and compares the kind, the Qt platform string and
// the status lines it derives from them. The two table-driven tests and the keyboard test fill a
// SessionFacts by hand, so they need no running compositor or X server. The last two tests instead
// point the environment at a real or absent socket and let SessionFacts::gather() find out what is
// there. Test functions run in the order of their declaration and share one process environment,
// so a variable set by one is seen by those after it. SessionFacts is declared to Qt's meta-type
// system because it travels through a QTest data column.
Q_DECLARE_METATYPE(corvelle::SessionFacts)

using namespace corvelle;
using Capability = CapabilityStatus::Capability;

namespace {

// The fullest wlroots-style session: own sway socket, clipboard and virtual keyboard globals, and
// wtype. The tests copy it and take single things away, so a changed result can be traced to the
// part removed. It leaves x11Display unset.
SessionFacts swaySession()
{
    SessionFacts facts;
    facts.waylandDisplay = "wayland-1";
    // The display name and the answer from it are separate facts; a name without this flag
    // describes a compositor that could not be reached.
    facts.waylandConnected = true;
    facts.waylandGlobals = {"wl_seat", "zwlr_data_control_manager_v1", "zwp_virtual_keyboard_manager_v1"};
    facts.swaySocket = "/run/user/1000/sway-ipc.sock";
    facts.swaySocketOurs = true;
    facts.hasWtype = true;
    return facts;
}

}  // namespace

// QTest calls each private slot as a test, and one named like another plus _data first fills that
// test's table.
class TestPlatformBackends : public QObject {
    Q_OBJECT

private slots:
    // Each row holds the facts, the expected kind, the expected Qt platform string and the status
    // lines that must appear. The lines need not be complete: a row lists those its case is about,
    // and an empty list leaves the kind and platform as the expectation.
    void choice_data()
    {
        QTest::addColumn<SessionFacts>("facts");
        // The kind travels as an int, so a mismatch is printed as two numbers that have to be
        // looked up in the enum.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("qtPlatform");
        QTest::addColumn<QStringList>("lines");

        SessionFacts x11;
        x11.x11Display = ":1";
        QTest::newRow("X11") << x11 << int(PlatformBackends::Kind::x11) << "xcb"
                             << QStringList{"Shortcuts: X11 key grabs", "Typing: XTest", "Clipboard: X11 selections",
                                            "Panel: window manager hints"};

        QTest::newRow("sway") << swaySession() << int(PlatformBackends::Kind::sway) << "wayland;xcb"
                              << QStringList{"Shortcuts: sway IPC bindings", "Typing: virtual keyboard (wtype)",
                                             "Clipboard: wlr data-control",
                                             "Panel: sway window rules"};

        // WAYLAND_DISPLAY alone proves nothing: the compositor must answer.
        SessionFacts deadCompositor = x11;
        // The connected flag is left alone and an error is recorded, so the result must equal the
        // plain X11 row: kind x11 and "xcb", with no "wayland" in front.
        deadCompositor.waylandDisplay = "wayland-9";
        deadCompositor.waylandError = "no Wayland compositor answers on /run/user/1000/wayland-9";
        QTest::newRow("Wayland variable, no compositor, X display") << deadCompositor << int(PlatformBackends::Kind::x11)
                                                                    << "xcb" << QStringList{"Shortcuts: X11 key grabs"};

        // A SWAYSOCK of another user's program: not sway, just a compositor.
        SessionFacts foreignSway = swaySession();
        // The socket path and the globals stay as they were, only the ownership changes. The kind
        // drops from sway to wlroots and the shortcuts go with it, while typing survives because
        // it rests on the compositor's global and wtype, not on the socket.
        foreignSway.swaySocketOurs = false;
        foreignSway.swaySocketProblem = "served by another user's program (uid 1002)";
        QTest::newRow("sway socket not ours")
            << foreignSway << int(PlatformBackends::Kind::wlroots) << "wayland;xcb"
            << QStringList{"Shortcuts: unavailable: this compositor lets no program bind keys for itself. Fix: bind "
                           "keys in your compositor's configuration to the commands `corvelle save`, `corvelle "
                           "choose` and `corvelle toggle`",
                           "Typing: virtual keyboard (wtype)"};

        SessionFacts noTools = swaySession();
        // The virtual keyboard global is still offered, so the reason given must be the missing
        // package and not the compositor. The row without the globals tests the reverse: wtype
        // present, global absent.
        noTools.hasWtype = false;
        // The clipboard is spoken in this process: no tool is needed for it.
        QTest::newRow("sway without the tools")
            << noTools << int(PlatformBackends::Kind::sway) << "wayland;xcb"
            << QStringList{"Typing: unavailable: wtype is not installed. Fix: install the package wtype",
                           "Clipboard: wlr data-control"};

        // No wtype is set here, and typing must still work, since KWin's fake input takes its
        // place.
        SessionFacts kwin;
        kwin.waylandDisplay = "wayland-0";
        kwin.waylandConnected = true;
        kwin.waylandGlobals = {"wl_seat", "org_kde_plasma_shell", "org_kde_kwin_fake_input",
                               "zwlr_data_control_manager_v1"};
        QTest::newRow("KWin") << kwin << int(PlatformBackends::Kind::kwin) << "wayland;xcb"
                              << QStringList{"Shortcuts: KGlobalAccel", "Typing: KWin fake input",
                                             "Clipboard: wlr data-control",
                                             "Panel: KWin window rules"};

        // KWin announces fake input only to a program its desktop entry names;
        // the test's bus has no portal either.
        SessionFacts kwinWithoutGrant = kwin;
        // Only the typing global goes. The kind must stay kwin, as org_kde_plasma_shell is still
        // there to tell it.
        kwinWithoutGrant.waylandGlobals.remove("org_kde_kwin_fake_input");
        QTest::newRow("KWin without the fake-input grant")
            << kwinWithoutGrant << int(PlatformBackends::Kind::kwin) << "wayland;xcb"
            << QStringList{"Typing: unavailable: KWin does not grant its fake input to Corvelle, and no desktop "
                           "portal offers to type keys. Fix: install Corvelle's desktop entry (it names "
                           "org_kde_kwin_fake_input in X-KDE-Wayland-Interfaces) with the package, then start "
                           "Corvelle again; or install xdg-desktop-portal-kde"};

        SessionFacts bare = swaySession();
        // The path goes together with the flag, so that this describes a session with no sway at
        // all and not one with a refused socket.
        bare.swaySocket.clear();
        bare.swaySocketOurs = false;
        bare.waylandGlobals = {"wl_seat"};
        bare.currentDesktop = "GNOME";
        QTest::newRow("compositor without the globals")
            << bare << int(PlatformBackends::Kind::otherWayland) << "wayland;xcb"
            << QStringList{"Typing: unavailable: the compositor offers no virtual keyboard "
                           "(zwp_virtual_keyboard_manager_v1). Fix: use a compositor that offers it, or an X11 session",
                           "Clipboard: unavailable: the compositor offers no clipboard access to unfocused programs "
                           "(ext_data_control_manager_v1 or zwlr_data_control_manager_v1). Fix: use a compositor "
                           "that offers it, or an X11 session"};

        // Mutter: its own global tells it, whatever the desktop variable says.
        // Corvelle goes to Xwayland, where the panel's hints and X selections
        // work; this test's bus has no portal, so nothing types.
        SessionFacts gnome = bare;
        gnome.currentDesktop = "ubuntu:GNOME";
        // gtk_shell1 is what separates this row from the other compositors. hasWtype is still true
        // from the copied session, yet typing is unavailable here.
        gnome.waylandGlobals = {"wl_seat", "gtk_shell1"};
        // With an X display the platform is "xcb" alone, although the Wayland compositor answers
        // too. The next row clears this one field and must get "wayland;xcb" and no clipboard.
        gnome.x11Display = ":0";
        QTest::newRow("GNOME")
            << gnome << int(PlatformBackends::Kind::gnome) << "xcb"
            << QStringList{"Shortcuts: GNOME keyboard shortcuts that run corvelle save, choose and toggle",
                           "Typing: unavailable: no desktop portal offers to type keys. Fix: install "
                           "xdg-desktop-portal-gnome; until then a paste leaves the slot on the clipboard for you to "
                           "press Ctrl+V",
                           "Clipboard: X11 selections through Xwayland",
                           "Panel: window manager hints through Xwayland"};

        SessionFacts gnomeWithoutXwayland = gnome;
        gnomeWithoutXwayland.x11Display.clear();
        QTest::newRow("GNOME without Xwayland")
            << gnomeWithoutXwayland << int(PlatformBackends::Kind::gnome) << "wayland;xcb"
            << QStringList{"Clipboard: unavailable: Xwayland does not run (DISPLAY is not set). Fix: start Corvelle "
                           "inside GNOME with Xwayland (on unless turned off in GDM's or Mutter's settings)"};

        // The variable alone is not GNOME.
        SessionFacts saysGnome = bare;
        // The copied facts already hold this name; what the row lacks against the GNOME one is
        // gtk_shell1 and the X display. So the same desktop name must end as otherWayland.
        saysGnome.currentDesktop = "GNOME";
        QTest::newRow("GNOME in name only") << saysGnome << int(PlatformBackends::Kind::otherWayland)
                                            << "wayland;xcb" << QStringList{};

        QTest::newRow("no display") << SessionFacts{} << int(PlatformBackends::Kind::none) << ""
                                    << QStringList{"Shortcuts: unavailable: no display: neither WAYLAND_DISPLAY nor "
                                                   "DISPLAY leads to one. Fix: start Corvelle inside your graphical "
                                                   "session"};
    }

    // Runs once for each row. Status lines are compared whole, so a changed word in a reason or in
    // its fix text fails the row.
    void choice()
    {
        QFETCH(SessionFacts, facts);
        QFETCH(int, kind);
        QFETCH(QString, qtPlatform);
        QFETCH(QStringList, lines);
        const PlatformBackends backends(facts);
        QCOMPARE(int(backends.kind()), kind);
        QCOMPARE(backends.qtPlatform(), qtPlatform);
        QStringList all;
        for (const CapabilityStatus& status : backends.statuses())
            all << status.line();
        // On failure the message prints the full set of lines, which shows what was said in place
        // of the expected one.
        for (const QString& line : lines)
            QVERIFY2(all.contains(line), qPrintable(all.join('\n')));
        // The daemon's copy tool and our clipboard follow the same choice.
        QCOMPARE(backends.clipboardThroughX11(), qtPlatform == QLatin1String("xcb"));
    }

    // The clipboard's protocol by the globals offered: the standard ext
    // data-control where the compositor offers it (KWin 6.5 and later
    // offers it alone, sway 1.11 and later both), the wlr one otherwise;
    // CORVELLE_DATA_CONTROL allows only the one it names. The doctor's line
    // names the one chosen, and the kind of compositor follows either.
    void dataControlChoice_data()
    {
        QTest::addColumn<QStringList>("globals");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line");
        const QString ext = QStringLiteral("ext_data_control_manager_v1");
        const QString wlr = QStringLiteral("zwlr_data_control_manager_v1");
        // The %1 takes the protocols that would have helped: both, joined by " or ", when nothing
        // was asked for, but only the named one when CORVELLE_DATA_CONTROL narrows the choice.
        const QString none = QStringLiteral(
            "Clipboard: unavailable: the compositor offers no clipboard access to unfocused programs (%1). Fix: use "
            "a compositor that offers it, or an X11 session");
        const int kwin = int(PlatformBackends::Kind::kwin);
        const int wlroots = int(PlatformBackends::Kind::wlroots);
        const int other = int(PlatformBackends::Kind::otherWayland);
        QTest::newRow("wlr only") << QStringList{wlr} << "" << wlroots << "Clipboard: wlr data-control";
        QTest::newRow("ext only") << QStringList{ext} << "" << wlroots << "Clipboard: ext data-control";
        // wlr is listed first and ext is still expected, so the preference decides and not the
        // order of the offer.
        QTest::newRow("both, ext preferred") << QStringList{wlr, ext} << "" << wlroots << "Clipboard: ext data-control";
        QTest::newRow("KWin 6.7: ext only")
            << QStringList{"org_kde_plasma_shell", ext} << "" << kwin << "Clipboard: ext data-control";
        QTest::newRow("KWin 6.3: wlr only")
            << QStringList{"org_kde_plasma_shell", wlr} << "" << kwin << "Clipboard: wlr data-control";
        QTest::newRow("both, wlr asked for") << QStringList{ext, wlr} << "wlr" << wlroots << "Clipboard: wlr data-control";
        QTest::newRow("both, ext asked for") << QStringList{wlr, ext} << "ext" << wlroots << "Clipboard: ext data-control";
        // The clipboard is lost, but the kind stays wlroots: it follows what the compositor
        // offers, not what the variable allows.
        QTest::newRow("ext asked for, wlr offered") << QStringList{wlr} << "ext" << wlroots << none.arg(ext);
        QTest::newRow("wlr asked for, ext offered") << QStringList{ext} << "wlr" << wlroots << none.arg(wlr);
        QTest::newRow("neither") << QStringList{} << "" << other << none.arg(ext + " or " + wlr);
        // Only the two names mean a protocol.
        QTest::newRow("unknown name asked for") << QStringList{wlr} << "gtk" << wlroots << "Clipboard: wlr data-control";
    }

    void dataControlChoice()
    {
        QFETCH(QStringList, globals);
        QFETCH(QString, asked);
        QFETCH(int, kind);
        QFETCH(QString, line);
        // qgetenv() returns an empty array both for an unset variable and for one set to nothing,
        // so whether it was set is kept separately for the restore.
        const QByteArray before = qgetenv("CORVELLE_DATA_CONTROL");
        const bool wasSet = qEnvironmentVariableIsSet("CORVELLE_DATA_CONTROL");
        if (asked.isEmpty())
            qunsetenv("CORVELLE_DATA_CONTROL");
        else
            qputenv("CORVELLE_DATA_CONTROL", asked.toUtf8());
        SessionFacts facts;
        facts.waylandDisplay = "wayland-1";
        facts.waylandConnected = true;
        facts.waylandGlobals = {"wl_seat"};
        for (const QString& global : globals)
            facts.waylandGlobals.insert(global);
        // The back-ends are built and asked while the variable holds the row's value; the results
        // are copied out before it is put back.
        const PlatformBackends backends(facts);
        const QString seen = backends.status(Capability::clipboard).line();
        const int seenKind = int(backends.kind());
        if (wasSet)
            qputenv("CORVELLE_DATA_CONTROL", before);
        else
            qunsetenv("CORVELLE_DATA_CONTROL");
        // The comparisons come after the restore because a failing QCOMPARE returns from the
        // function at once, which would leave the row's value to later tests.
        QCOMPARE(seen, line);
        QCOMPARE(seenKind, kind);
    }

    // Where the session lets no program bind keys, the keyboard says so and
    // sends the paste chord to the chooser: an X11 keyboard on Xwayland
    // would seem to work and fire only over X11 windows.
    void keyboardWhereNoneCanBind()
    {
        SessionFacts facts = swaySession();
        facts.swaySocketOurs = false;
        // An X display is on offer, so falling back to an X11 keyboard would be possible; the test
        // shows that it is not done.
        facts.x11Display = ":1";
        const PlatformBackends backends(facts);
        auto keyboard = backends.createKeyboard({});
        QCOMPARE(keyboard.chords->unavailableReason(),
                 std::optional<QString>("this compositor lets no program bind keys for itself"));
        // The grab reports success even though nothing can be bound here. A caller that wants to
        // know whether chords work has to ask unavailableReason().
        QVERIFY(keyboard.chords->grabChords({*KeyChord::parse("Super+C")}));
        QVERIFY(!keyboard.chords->takesDigits());
    }

    // A SWAYSOCK or Wayland socket served by another user is not ours to
    // send keys and clipboard text to.
    void foreignSocketsRefused()
    {
        QTemporaryDir dir;
        // QTemporaryDir creates its directory for the owner alone; the listener runs under another
        // uid and must be able to create its socket there.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
        const QString path = dir.filePath("ipc.sock");
        QProcess listener;
        // Changing the uid takes the privilege to do so, and both programs must exist at these
        // paths. Otherwise nothing is printed and the wait below fails the test. The script
        // accepts connections, so a refusal has to come from who serves the socket, not from a
        // failed connect.
        listener.start("/usr/bin/setpriv",
                       {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                        "import socket, sys, time\n"
                        "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(4)\n"
                        "print('listening', flush=True)\n"
                        "while True: c, _ = s.accept()\n",
                        path});
        // The word is printed only after listen(), so the socket is ready to take connections once
        // output arrives.
        QVERIFY(listener.waitForReadyRead(10000));

        qputenv("SWAYSOCK", path.toUtf8());
        qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
        // A relative name is looked up under XDG_RUNTIME_DIR, so the sway and the Wayland check
        // both meet the same foreign socket.
        qputenv("WAYLAND_DISPLAY", "ipc.sock");
        const SessionFacts facts = SessionFacts::gather();
        listener.kill();
        listener.waitForFinished();

        QVERIFY(!facts.swaySocketOurs);
        // The uid in the text shows that the refusal came from the ownership check and not from
        // some other error.
        QVERIFY2(facts.swaySocketProblem.contains("another user (uid 65534)"), qPrintable(facts.swaySocketProblem));
        QVERIFY(!facts.waylandConnected);
        QVERIFY2(facts.waylandError.contains("another user (uid 65534)"), qPrintable(facts.waylandError));
    }

    void missingSockets()
    {
        // The directory is new and empty, so neither path leads to a socket. All three variables
        // are set again, which keeps this test independent of the one before.
        QTemporaryDir dir;
        qputenv("SWAYSOCK", dir.filePath("gone.sock").toUtf8());
        qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
        qputenv("WAYLAND_DISPLAY", "wayland-gone");
        const SessionFacts facts = SessionFacts::gather();
        QVERIFY(!facts.swaySocketOurs);
        // Only the start is compared, because the temporary directory's name differs from run to
        // run.
        QVERIFY2(facts.swaySocketProblem.startsWith("sway does not answer on "), qPrintable(facts.swaySocketProblem));
        QVERIFY(!facts.waylandConnected);
        QVERIFY2(facts.waylandError.startsWith("no Wayland compositor answers on "), qPrintable(facts.waylandError));
    }
};

int main(int argc, char* argv[])
{
    // No session bus: the statuses that ask one (the portal, the tray) see
    // none, whatever runs where the test does.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // A core application opens no display, so the tests also run where there is no graphical
    // session.
    QCoreApplication app(argc, argv);
    TestPlatformBackends test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_platform_backends.moc"
