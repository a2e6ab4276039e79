"""The real corvelle in a GNOME Wayland session, as far as this machine can
have one. GNOME Shell cannot run headless here, so three stand-ins play its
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
    def __init__(self, desktop, start_answer):
        self.desktop = desktop
        self.compositor = desktop.spawn([str(BUILD / "bin" / "mutter_globals_standin"), SOCKET],
                                        name="mutter-standin")
        wait_ready_line(desktop, self.compositor, "the Mutter stand-in")
        self.portal_log = desktop.root / "portal.log"
        self.portal_log.touch()
        self.portal = desktop.spawn(["/usr/bin/python3", "-B", PORTAL, "--log", str(self.portal_log),
                                     "--start", start_answer], name="portal-standin")
        wait_ready_line(desktop, self.portal, "the portal stand-in")

    # What GNOME puts in the environment of the programs it starts; the Qt
    # platform is left to Corvelle.
    env = {"WAYLAND_DISPLAY": SOCKET, "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME",
           "QT_QPA_PLATFORM": ""}

    def portal_lines(self):
        return self.portal_log.read_text().splitlines()

    def keys_typed(self):
        return [line for line in self.portal_lines() if line.startswith("key ")]


class GnomeCorvelle(Corvelle):
    @property
    def env(self):
        return {**super().env, **GnomeSession.env}


@pytest.fixture(params=["accept"])
def gnome(desktop, request):
    return GnomeSession(desktop, request.param)


def clipboard(desktop):
    done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=desktop.env, capture_output=True,
                          text=True, timeout=5)
    return done.stdout


def doctor(desktop, app):
    proc = desktop.spawn([str(APP), "doctor"], name="doctor", env=app.env)
    status = proc.wait(30)
    return status, desktop.printed(proc).splitlines()


@pytest.mark.desktop_options(tray=False)
def test_doctor_names_gnome_and_its_pieces(desktop, gnome):
    app = GnomeCorvelle(desktop)
    status, lines = doctor(desktop, app)
    assert lines[0] == "Session: GNOME, Mutter (Wayland; Corvelle's windows on Xwayland)", lines
    assert "Typing: RemoteDesktop portal" in lines
    assert "Clipboard: X11 selections through Xwayland" in lines
    assert "Panel: window manager hints through Xwayland" in lines
    tray = next(line for line in lines if line.startswith("Tray: "))
    assert "AppIndicator extension" in tray and "gnome-shell-extension-appindicator" in tray, tray
    shortcuts = next(line for line in lines if line.startswith("Shortcuts: "))
    # Nothing set up yet, and no GlobalShortcuts in this portal: the fix says how.
    assert "unavailable" in shortcuts and "corvelle setup-shortcuts" in shortcuts, shortcuts
    assert status == 1


def start_with_slots(desktop, slots):
    app = GnomeCorvelle(desktop).start()
    app.wait_connected()
    app.set_slots(slots)
    return app


def choose_with_token(desktop, app, token=TOKEN):
    proc = desktop.spawn([str(APP), "choose"], name="choose", env={**app.env, "DESKTOP_STARTUP_ID": token})
    assert proc.wait(10) == 0
    return x11.find_window(desktop, CHOOSER, 5)


def test_the_chooser_takes_the_desktops_token_and_the_portal_types_the_paste(desktop, gnome):
    app = start_with_slots(desktop, {3: "third slot"})
    # Qt on X11, chosen by Corvelle: the panel is an X window with the hints.
    panel = app.panel()
    assert {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"} <= x11.net_wm_state(desktop, panel)
    x11.wait_until(lambda: "Start" in gnome.portal_lines(), 10, what="the portal to be asked to type")

    chooser = choose_with_token(desktop, app)
    assert f'_NET_STARTUP_ID(UTF8_STRING) = "{TOKEN}"' in x11.xprop(desktop, "-id", chooser, "_NET_STARTUP_ID")
    x11.wait_until(lambda: x11.active_window(desktop) == chooser, 5, what="the chooser to take the focus")
    x11.key(desktop, "3")
    x11.wait_until(lambda: len(gnome.keys_typed()) >= 4, 10, what="the portal to be sent Ctrl+V")
    assert gnome.keys_typed() == [f"key {CTRL} down", f"key {V} down", f"key {V} up", f"key {CTRL} up"]
    # The daemon's copy tool wrote to the X clipboard, not to the stand-in's
    # Wayland socket, which has no clipboard at all.
    assert clipboard(desktop) == "third slot"
    assert "Paste failed" not in app.printed()


@pytest.mark.parametrize("gnome", ["refuse"], indirect=True)
def test_a_refused_portal_leaves_the_slot_on_the_clipboard(desktop, gnome):
    app = start_with_slots(desktop, {3: "for Ctrl+V"})
    x11.wait_until(lambda: "Typing keys: The desktop refused Corvelle's request to type keys" in
                   app.proc.stderr_path.read_text(errors="replace") + app.printed(), 10,
                   what="the refusal to be seen")
    choose_with_token(desktop, app)
    x11.key(desktop, "3")
    x11.wait_until(lambda: "Slot 3 is on the clipboard: press Ctrl+V" in app.printed(), 10, what="the notification")
    assert clipboard(desktop) == "for Ctrl+V"
    assert gnome.keys_typed() == []
    # Asked once: a refusal is not asked again in the same run.
    time.sleep(1)
    assert gnome.portal_lines().count("Start") == 1
