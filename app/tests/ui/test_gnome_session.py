# SPDX-License-Identifier: MIT
"""The real corvelle in a GNOME Wayland session made of stand-ins, for what
the real GNOME Shell 43 of wayland/test_gnome_app.py cannot show: the
GlobalShortcuts portal of GNOME 48 and later, the settings' button that sets
the shortcuts up (read through AT-SPI, which the real session's tests do not
run), and the exact keys the portal is sent. Three stand-ins play GNOME's
parts, each a test program of ours: Mutter's Wayland socket is a server that
only announces Mutter's globals (gnome/mutter_globals_standin.cpp), the
desktop portal is portal/standin_portal.py, and Xwayland is Xvfb with
openbox. Everything else is real: the application, its daemon, the X
clipboard and the keys.

Corvelle must see GNOME from the session itself, put its windows on X11 by
its own choice, leave the daemon's copy tool on the X clipboard, type through
the portal, and let the slot chooser take the focus with the token the
desktop hands to the command it launches."""

import subprocess
import time
from pathlib import Path

import pytest

import atspi
import x11
from corvelle_app import APP, BUILD, Corvelle

PORTAL = str(Path(__file__).resolve().parent.parent / "portal" / "standin_portal.py")
CHOOSER = "^Choose a Slot$"
SOCKET = "wayland-gnome"
TOKEN = "gnome-shell/corvelle/1234-0-host_TIME5678"
# evdev codes the portal is sent for Ctrl+V
CTRL, V = 29, 47


def wait_ready_line(desktop, proc, what):
    x11.wait_until(lambda: "ready" in desktop.printed(proc) or proc.poll() is not None, 10,
                   what=f"{what} to start")
    assert proc.poll() is None, (what, proc.stderr_path.read_text(errors="replace"))


class GnomeSession:
    """GNOME 43-47 (global_shortcuts=False: no GlobalShortcuts in the
    portal) or 48 and later."""

    def __init__(self, desktop, start_answer="accept", global_shortcuts=False):
        self.desktop = desktop
        self.compositor = desktop.spawn([str(BUILD / "bin" / "mutter_globals_standin"), SOCKET],
                                        name="mutter-standin")
        wait_ready_line(desktop, self.compositor, "the Mutter stand-in")
        self.portal_log = desktop.root / "portal.log"
        self.portal_log.touch()
        argv = ["/usr/bin/python3", "-B", PORTAL, "--log", str(self.portal_log), "--start", start_answer]
        if not global_shortcuts:
            argv.append("--without-global-shortcuts")
        self.portal = desktop.spawn(argv, name="portal-standin")
        wait_ready_line(desktop, self.portal, "the portal stand-in")

    # What GNOME puts in the environment of the programs it starts; the Qt
    # platform is left to Corvelle. GNOME's settings go to a keyfile in the
    # desktop's private home instead of dconf.
    env = {"WAYLAND_DISPLAY": SOCKET, "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME",
           "QT_QPA_PLATFORM": "", "GSETTINGS_BACKEND": "keyfile"}

    def portal_lines(self):
        return self.portal_log.read_text().splitlines()

    def keys_typed(self):
        return [line for line in self.portal_lines() if line.startswith("key ")]

    def press(self, shortcut_id, token):
        """The desktop reports a press of a bound shortcut, as GNOME 48 would;
        the stand-in refuses until the user has answered its bind."""
        def pressed():
            return subprocess.run(["dbus-send", "--session", "--print-reply",
                                   "--dest=org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                   "org.corvelle.test.StandinPortal.Press", "string:", f"string:{shortcut_id}",
                                   f"string:{token}"],
                                  env=self.desktop.env, capture_output=True, timeout=5).returncode == 0
        x11.wait_until(pressed, 5, what="the stand-in portal to take a press")


class GnomeCorvelle(Corvelle):
    @property
    def env(self):
        return {**super().env, **GnomeSession.env}


def clipboard(desktop):
    done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=desktop.env, capture_output=True,
                          text=True, timeout=5)
    return done.stdout


def doctor(desktop, app):
    proc = desktop.spawn([str(APP), "doctor"], name="doctor", env=app.env)
    status = proc.wait(30)
    return status, desktop.printed(proc).splitlines()


def line_of(lines, prefix):
    return next(line for line in lines if line.startswith(prefix))


def gsettings(desktop, *args):
    done = subprocess.run(["gsettings", *args], env={**desktop.env, **GnomeSession.env}, capture_output=True,
                          text=True, timeout=10, check=True)
    return done.stdout.strip()


def our_binding(desktop, id):
    schema = ("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"
              f"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/corvelle-{id}/")
    return gsettings(desktop, "get", schema, "binding"), gsettings(desktop, "get", schema, "command")


@pytest.mark.desktop_options(tray=False)
def test_doctor_names_gnome_and_its_pieces(desktop):
    gnome = GnomeSession(desktop)
    app = GnomeCorvelle(desktop)
    status, lines = doctor(desktop, app)
    assert lines[0] == "Session: GNOME, Mutter (Wayland; Corvelle's windows on Xwayland)", lines
    assert "Typing: RemoteDesktop portal" in lines
    assert "Clipboard: X11 selections through Xwayland" in lines
    assert "Panel: window manager hints through Xwayland" in lines
    tray = line_of(lines, "Tray: ")
    assert "AppIndicator extension" in tray and "gnome-shell-extension-appindicator" in tray, tray
    # Nothing set up yet, and no GlobalShortcuts in this portal: the fix says how.
    shortcuts = line_of(lines, "Shortcuts: ")
    assert "unavailable" in shortcuts and "corvelle setup-shortcuts" in shortcuts, shortcuts
    assert status == 1

    setup = desktop.spawn([str(APP), "setup-shortcuts"], name="setup", env=app.env)
    assert setup.wait(30) == 0, setup.stderr_path.read_text()
    status, lines = doctor(desktop, app)
    assert line_of(lines, "Shortcuts: ") == (
        "Shortcuts: GNOME keyboard shortcuts that run corvelle save, choose and toggle"), lines
    assert status == 0
    # The doctor reports; it never makes the desktop ask the user anything.
    assert [line for line in gnome.portal_lines() if "CreateSession" in line or line == "Start"] == []


def start_with_slots(desktop, slots):
    app = GnomeCorvelle(desktop).start()
    app.wait_connected()
    app.set_slots(slots)
    return app


def choose_with_token(desktop, app, token=TOKEN):
    """What GNOME does for our keybinding: runs `corvelle choose` with its token."""
    proc = desktop.spawn([str(APP), "choose"], name="choose", env={**app.env, "DESKTOP_STARTUP_ID": token})
    assert proc.wait(10) == 0
    return x11.find_window(desktop, CHOOSER, 5)


def paste_slot_3_in_the_chooser(desktop, gnome, chooser):
    assert f'_NET_STARTUP_ID(UTF8_STRING) = "{TOKEN}"' in x11.xprop(desktop, "-id", str(chooser), "_NET_STARTUP_ID")
    x11.wait_until(lambda: x11.active_window(desktop) == chooser, 5, what="the chooser to take the focus")
    x11.key(desktop, "3")
    x11.wait_until(lambda: len(gnome.keys_typed()) >= 4, 10, what="the portal to be sent Ctrl+V")
    assert gnome.keys_typed() == [f"key {CTRL} down", f"key {V} down", f"key {V} up", f"key {CTRL} up"]


def test_gnome_keybindings_set_up_in_settings_paste_through_the_chooser_and_the_portal(desktop):
    gnome = GnomeSession(desktop)
    app = start_with_slots(desktop, {3: "third slot"})
    # Qt on X11, chosen by Corvelle: the panel is an X window with the hints.
    panel = app.panel()
    assert {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"} <= x11.net_wm_state(desktop, panel)
    assert x11.xprop(desktop, "-id", str(panel), "_NET_WM_DESKTOP").split("=")[-1].strip() == "4294967295"
    x11.wait_until(lambda: "Start" in gnome.portal_lines(), 10, what="the portal to be asked to type")

    accessible = app.accessible()
    atspi.press(atspi.find(accessible, "push button", "Preferences (Ctrl+,)"))
    settings = atspi.find(accessible, "frame", "Corvelle Settings")
    atspi.press(atspi.find(settings, "push button", "Set up GNOME shortcuts"))
    x11.wait_until(lambda: "Event tap started successfully" in app.printed(), 10, what="the shortcuts to start")
    # Super+V is GNOME's notification list: the paste moved, and says so.
    assert "Super + V is GNOME's notification list" in app.printed()
    assert our_binding(desktop, "choose") == ("'<Shift><Super>v'", f"'{APP} choose'")
    assert our_binding(desktop, "save") == ("'<Super>c'", f"'{APP} save'")
    x11.wait_until(lambda: atspi.find_all(settings, "label", "Active", at_least=0, timeout=0), 5,
                   what="the settings to say Active")

    paste_slot_3_in_the_chooser(desktop, gnome, choose_with_token(desktop, app))
    # The daemon's copy tool wrote to the X clipboard, not to the stand-in's
    # Wayland socket, which has no clipboard at all.
    assert clipboard(desktop) == "third slot"
    assert "Paste failed" not in app.printed()


def test_gnome_48_binds_through_the_portal_and_hands_its_token_to_the_chooser(desktop):
    gnome = GnomeSession(desktop, global_shortcuts=True)
    app = start_with_slots(desktop, {3: "third slot"})
    x11.wait_until(lambda: "Event tap started successfully" in app.printed(), 10, what="the shortcuts to start")
    x11.wait_until(lambda: any(line.startswith("BindShortcuts") for line in gnome.portal_lines()), 10,
                   what="the chords to be bound")
    binds = [line for line in gnome.portal_lines() if line.startswith("BindShortcuts")]
    assert "paste-from-slot=LOGO+v" in binds[0] and "save-to-slot=LOGO+c" in binds[0], binds
    # Bound once for the run: a second bind could ask the user again.
    gnome.press("paste-from-slot", TOKEN)
    binds = [line for line in gnome.portal_lines() if line.startswith("BindShortcuts")]
    assert len(binds) == 1 and "Session.Close" not in gnome.portal_lines(), gnome.portal_lines()
    assert "Register io.github.corvelle.Corvelle" in gnome.portal_lines()

    paste_slot_3_in_the_chooser(desktop, gnome, x11.find_window(desktop, CHOOSER, 5))
    assert clipboard(desktop) == "third slot"


def test_a_refused_portal_leaves_the_slot_on_the_clipboard(desktop):
    gnome = GnomeSession(desktop, start_answer="refuse")
    app = start_with_slots(desktop, {3: "for Ctrl+V"})
    x11.wait_until(lambda: "Typing keys: The desktop refused Corvelle's request to type keys" in
                   app.proc.stderr_path.read_text(errors="replace") + app.printed(), 10,
                   what="the refusal to be seen")
    chooser = choose_with_token(desktop, app)
    x11.wait_until(lambda: x11.active_window(desktop) == chooser, 5, what="the chooser to take the focus")
    x11.key(desktop, "3")
    x11.wait_until(lambda: ("Corvelle", "Slot 3 is on the clipboard: press Ctrl+V") in desktop.notifications_shown(), 10,
                   what="the notification")
    assert clipboard(desktop) == "for Ctrl+V"

    # The save chord cannot copy: it saves what the clipboard holds, and says so once.
    for _ in range(2):
        assert app.run("save") == 0
    x11.wait_until(lambda: sorted(app.slots().values()).count("for Ctrl+V") == 3, 10,
                   what="the clipboard saved twice more")
    assert app.printed().count("Cannot type Ctrl+C here (The desktop refused Corvelle's request to type keys): "
                               "the save shortcut saves what the clipboard holds") == 1
    assert gnome.keys_typed() == []
    # Asked once: a refusal is not asked again in the same run.
    time.sleep(1)
    assert gnome.portal_lines().count("Start") == 1
