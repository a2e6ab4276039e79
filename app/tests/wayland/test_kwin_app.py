# SPDX-License-Identifier: MIT
"""The real corvelle on a headless KWin (Plasma's compositor), used as a
person would: keys typed through KWin's fake input with kwin_keys (KWin runs
its global shortcuts on that input), a focused target window of the test's
own that logs what it receives, and the slots read back with the command
line. Everything runs as the session's unprivileged user."""

import subprocess
import time
from pathlib import Path

import pytest

from app_under_test import BUILD, CORVELLE, SELECTED, App, wait_until
from kwin_session import KwinSession

SUPER_C = ("--mod", "logo", "--key", "c")
SUPER_V = ("--mod", "logo", "--key", "v")
CTRL_ALT_S = ("--mod", "ctrl", "--mod", "alt", "--key", "s")


def digit(n):
    return ("--key", str(n))


@pytest.fixture
def session():
    with KwinSession(keys_tool=str(BUILD / "bin" / "kwin_keys")) as s:
        yield s


@pytest.fixture
def app(session):
    running = App(session).start()
    yield running
    running.stop()


def panel(session):
    for window in session.windows():
        if window.get("desktopFileName") == "corvelle" and window.get("caption") == "Corvelle":
            return window
    return None


def target_focused(session):
    window = session.find_window("key-target")
    return window is not None and window["active"]


def test_save_chord_stores_the_targets_selection(app):
    app.press(*SUPER_C)
    wait_until(lambda: app.slot(1) == SELECTED, 10, "slot 1 to hold the selection")
    assert any("mods=ctrl " in line for line in app.presses("C"))


def test_paste_chord_then_digit_pastes_that_slot(app):
    app.cli("slot", "3", "--set", "third slot text")
    app.press(*SUPER_V)
    time.sleep(0.3)  # the stage's keys are registered once the chord arrived
    app.press(*digit(3))
    wait_until(lambda: (app.target_text() or "").endswith("third slot text"), 10, "slot 3 in the target")
    assert app.presses("3") == []


@pytest.mark.parametrize("end", ["escape", "time limit"])
def test_stage_ends_and_leaves_no_shortcut_behind(app, end):
    app.cli("slot", "4", "--set", "not to be pasted")
    app.press(*SUPER_V)
    time.sleep(0.3)
    if end == "escape":
        app.press("--key", "escape")
        wait_until(lambda: app.presses("Esc"), 5, "the Escape to reach the target")
    else:
        time.sleep(2.5)
    app.press(*digit(4))
    wait_until(lambda: app.presses("4"), 5, "the 4 to reach the target as a key")
    assert "not to be pasted" not in (app.target_text() or "")


def placed(window):
    return window is not None and window["keepAbove"] and window["onAllDesktops"] and window["skipTaskbar"]


def test_panel_stays_above_on_every_desktop_and_leaves_the_focus(app):
    # The panel at start can show before the placement script the
    # application sends KWin runs; the script then places it.
    wait_until(lambda: placed(panel(app.session)), 10, "KWin to place the panel")
    window = panel(app.session)
    assert not window["active"] and target_focused(app.session), window

    app.press(*CTRL_ALT_S)
    wait_until(lambda: panel(app.session) is None, 5, "the panel to hide")
    app.press(*CTRL_ALT_S)
    wait_until(lambda: panel(app.session) is not None, 5, "the panel to show again")
    assert target_focused(app.session)


def test_doctor_on_kwin(app):
    done = app.session.run_as_user([CORVELLE, "doctor"], env=app.env, timeout=30)
    lines = done.stdout.splitlines()
    assert lines[:5] == [
        "Session: KDE Plasma, KWin (Wayland)",
        "Shortcuts: KGlobalAccel (in use by the running Corvelle)",
        "Typing: KWin fake input",
        app.session.data_control_line(),
        "Panel: KWin window rules",
    ], done.stdout
    assert done.returncode == 0


def test_a_chord_another_component_holds_is_named(session):
    """Plasma's own clipboard tool takes Meta+V: registered here by a
    component of the test's own before Corvelle starts."""
    session.run_as_user(["python3", "-c", HOLD_META_V], timeout=20, check=True)
    app = App(session).start(shortcuts_start=False)
    try:
        wait_until(lambda: "Super + V: Taken by another program (Other Clipboard)" in app.printed(), 10,
                   "the holder to be named")
        assert "Event tap started successfully" not in app.printed()
    finally:
        app.stop()


# Registers "Other Clipboard" holding Meta+V with KGlobalAccel, through its
# documented D-Bus calls, as another program would.
HOLD_META_V = r"""
import subprocess
action = ["otherclipboard", "show", "Other Clipboard", "Show"]
def call(method, *args):
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.kde.kglobalaccel", "/kglobalaccel",
                    "org.kde.KGlobalAccel." + method, *args], check=True, capture_output=True, timeout=10)
arr = "array:string:" + ",".join(action)
call("doRegister", arr)
meta_v = 0x10000000 | 0x56
call("setShortcut", arr, f"array:int32:{meta_v}", "uint32:2")
"""


def invoke(session, action):
    session.dbus_call("org.kde.kglobalaccel", "/component/corvelle", "org.kde.kglobalaccel.Component.invokeShortcut",
                      f"string:{action}")


STANDIN_PORTAL = str(Path(__file__).resolve().parent.parent / "portal" / "standin_portal.py")


@pytest.mark.parametrize("answer", ["accept", "refuse"])
def test_without_the_fake_input_grant_the_portal_types(answer):
    """KWin with its permission checks on, as on a user's desktop where
    Corvelle's desktop entry is not installed: no fake input for us. The
    desktop portal is a stand-in of the test's own on the session's bus
    (the real one needs a user to answer its dialog); it logs the keys it is
    sent rather than typing them."""
    with KwinSession(keys_tool=str(BUILD / "bin" / "kwin_keys"), permission_checks=True) as session:
        log = Path(session.env["HOME"]) / "portal.log"
        portal = session.popen_as_user(["/usr/bin/python3", STANDIN_PORTAL, "--log", str(log), "--start", answer],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            assert portal.stdout.readline().strip() == "ready"
            app = App(session).start()
            try:
                app.cli("slot", "3", "--set", "third")
                # kwin_keys has no grant here either: KGlobalAccel runs the
                # actions as for their keys.
                invoke(session, "paste-from-slot")
                time.sleep(0.3)
                invoke(session, "paste-digit-3")
                if answer == "accept":
                    def keys():
                        return [line for line in log.read_text().splitlines() if line.startswith("key ")]
                    wait_until(lambda: len(keys()) >= 4, 10, "the portal to be sent Ctrl+V")
                    assert keys() == ["key 29 down", "key 47 down", "key 47 up", "key 29 up"]
                else:
                    wait_until(lambda: "Slot 3 is on the clipboard: press Ctrl+V" in app.printed(), 10,
                               "the notification")
                    assert not any(line.startswith("key ") for line in log.read_text().splitlines())
                assert app.presses("3") == []
            finally:
                app.stop()
        finally:
            portal.terminate()
            portal.wait(10)
