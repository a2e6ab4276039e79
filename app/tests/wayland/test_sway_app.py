# SPDX-License-Identifier: MIT
"""The real corvelle on a headless sway, used as a person would: keys typed
with wtype (sway runs its bindings on that input), a focused target window
of the test's own that logs what it receives, and the slots read back with
the command line. Everything runs as the session's unprivileged user."""

import os
import subprocess
import time
from pathlib import Path

import pytest

from sway_session import SwaySession

from app_under_test import CORVELLE, SELECTED, SANITIZER_OPTIONS, App, free_port, wait_until  # noqa: F401


@pytest.fixture
def session():
    with SwaySession() as s:
        yield s


@pytest.fixture
def app(session):
    running = App(session).start()
    yield running
    running.stop()


def physical_digit(digit):
    """wtype names each key with the next code of a keymap of its own, from 9
    up: letting go of keys never pressed first brings the digit to the code
    of its key on a real keyboard's 1-9 row, which sway's bindings look at."""
    keys = []
    for i in range(digit):
        keys += ["-p", f"F{13 + i}"]
    return (*keys, "-k", str(digit))


SUPER_C = ("-M", "logo", "-k", "c", "-m", "logo")
SUPER_V = ("-M", "logo", "-k", "v", "-m", "logo")
CTRL_ALT_S = ("-M", "ctrl", "-M", "alt", "-k", "s", "-m", "alt", "-m", "ctrl")


def test_save_chord_stores_the_targets_selection(app):
    app.press(*SUPER_C)
    wait_until(lambda: app.slot(1) == SELECTED, 10, "slot 1 to hold the selection")
    # The target saw the copy as exactly Ctrl+C, and never the chord.
    assert any("mods=ctrl " in line for line in app.presses("C"))
    assert not any("meta" in line for line in app.presses("C"))


def test_paste_chord_then_digit_pastes_that_slot(app):
    app.cli("slot", "3", "--set", "third slot text")
    app.press(*SUPER_V)
    app.press(*physical_digit(3))
    wait_until(lambda: app.target_text() == SELECTED + "third slot text" or app.target_text() == "third slot text",
               10, "slot 3 in the target")
    assert app.presses("3") == []


@pytest.mark.parametrize("end", ["escape", "time limit"])
def test_stage_ends_and_leaves_no_binding(app, end):
    app.cli("slot", "4", "--set", "not to be pasted")
    app.press(*SUPER_V)
    time.sleep(0.3)
    if end == "escape":
        app.press("-k", "Escape")
        wait_until(lambda: app.presses("Esc"), 5, "the Escape to reach the target")
    else:
        time.sleep(2.5)
    app.press(*physical_digit(4))
    wait_until(lambda: app.presses("4"), 5, "the 4 to reach the target as a key")
    assert "not to be pasted" not in (app.target_text() or "")


def test_panel_toggles_floats_on_every_workspace_and_leaves_the_focus(app):
    # The panel at start can map before sway has the rules the application
    # sends it; the application then places it by hand.
    def placed():
        panel = app.panel()
        return panel is not None and panel["type"] == "floating_con" and panel["sticky"]

    wait_until(placed, 10, "sway to float the panel on every workspace")
    panel = app.panel()
    assert not panel["focused"], panel
    assert app.session.find_window("key-target")["focused"]

    app.press(*CTRL_ALT_S)
    wait_until(lambda: not app.panel_shown(), 5, "the panel to hide")
    app.press(*CTRL_ALT_S)
    wait_until(app.panel_shown, 5, "the panel to show again")
    assert app.session.find_window("key-target")["focused"]

    app.session.swaymsg("workspace", "2")
    wait_until(app.panel_shown, 5, "the panel on workspace 2")


def test_a_click_gives_the_panel_the_keys(app):
    app.session.click_window("corvelle")
    wait_until(lambda: (app.panel() or {}).get("focused"), 5, "the panel to take the focus")
    # Escape in the panel hides it: the key went to the panel, not the target.
    app.press("-k", "Escape")
    wait_until(lambda: app.panel() is None, 5, "the panel to hide")
    assert app.presses("Esc") == []


def test_doctor_on_sway(app):
    done = app.session.run_as_user([CORVELLE, "doctor"], env=app.env, timeout=30)
    lines = done.stdout.splitlines()
    assert lines[:5] == [
        "Session: sway (Wayland)",
        "Shortcuts: sway IPC bindings (in use by the running Corvelle)",
        "Typing: virtual keyboard (wtype)",
        app.session.data_control_line(),
        "Panel: sway window rules",
    ], done.stdout
    assert done.returncode == 0


@pytest.mark.parametrize("protocol", ["ext", "wlr"])
def test_doctor_names_the_data_control_asked_for(session, protocol):
    """sway 1.11 and later offer both protocols; each can be asked for, and
    one the compositor lacks is named as missing. The doctor alone: the
    clipboard's line needs no running Corvelle."""
    env = {"CORVELLE_DATA_CONTROL": protocol, "QT_QPA_PLATFORM": "offscreen"}
    done = session.run_as_user([CORVELLE, "doctor"], env=env, timeout=30)
    assert session.data_control_line(protocol) in done.stdout.splitlines(), done.stdout


def test_chooser_pastes_the_slot_typed_and_cancels_on_another_key(session):
    app = App(session, settings="pasteWithChooser=true").start()
    try:
        app.cli("slot", "5", "--set", "fifth")
        app.press(*SUPER_V)
        wait_until(lambda: chooser(session) is not None and chooser(session)["focused"], 10, "the chooser")
        app.press(*physical_digit(5))
        wait_until(lambda: (app.target_text() or "").endswith("fifth"), 10, "slot 5 in the target")
        assert app.presses("5") == []

        before = app.target_text()
        app.press(*SUPER_V)
        wait_until(lambda: chooser(session) is not None and chooser(session)["focused"], 10, "the chooser")
        app.press("x")
        session.wait_for_window("key-target", focused=True)
        time.sleep(0.5)
        assert app.target_text() == before
    finally:
        app.stop()


def test_a_slot_that_looks_like_html_is_offered_as_text(app):
    """wl-copy left to guess offers such a text as text/html first, and a
    rich-text application would paste it rendered."""
    html = "<html><body><b>bold</b></body></html>"
    app.cli("slot", "6", "--set", html)
    app.cli("paste", "6")
    types = app.session.run_as_user(["wl-paste", "--list-types"]).stdout.split()
    assert "text/plain;charset=utf-8" in types and "text/html" not in types, types
    assert app.session.run_as_user(["wl-paste", "--no-newline"]).stdout == html


def test_commands_for_keys_the_compositor_binds(app):
    """Where the compositor binds the keys itself, it runs these."""
    app.cli("save")
    wait_until(lambda: app.slot(1) == SELECTED, 10, "slot 1 to hold the selection")

    app.cli("slot", "2", "--set", "second")
    app.cli("paste", "2", "--type")
    wait_until(lambda: (app.target_text() or "").endswith("second"), 10, "slot 2 in the target")

    app.cli("slot", "5", "--set", "fifth")
    app.cli("choose")
    wait_until(lambda: chooser(app.session) is not None and chooser(app.session)["focused"], 10, "the chooser")
    app.press(*physical_digit(5))
    wait_until(lambda: (app.target_text() or "").endswith("fifth"), 10, "slot 5 in the target")


def test_commands_without_a_running_application(session):
    done = session.run_as_user([CORVELLE, "save"], env={"CORVELLE_PORT": str(free_port()), **SANITIZER_OPTIONS},
                               timeout=20)
    assert done.returncode == 3
    assert "Corvelle is not running" in done.stdout + done.stderr


def chooser(session):
    """The slot chooser's node in sway's tree, or None."""
    stack = [session.sway_query("get_tree")]
    while stack:
        node = stack.pop()
        if node.get("app_id") == "corvelle" and node.get("name") == "Choose a Slot":
            return node
        stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return None


def test_chords_and_panel_rules_survive_a_reload_of_the_compositors_configuration(app):
    """`swaymsg reload` drops every binding made at run time."""
    app.session.swaymsg("reload")
    time.sleep(0.5)
    app.press(*SUPER_C)
    wait_until(lambda: app.slot(1) == SELECTED, 10, "slot 1 to hold the selection")
    # The panel's window rules went with the reload too.
    app.press(*CTRL_ALT_S)
    wait_until(lambda: app.panel() is None, 5, "the panel to hide")
    app.press(*CTRL_ALT_S)
    wait_until(lambda: app.panel() is not None, 5, "the panel to show again")
    panel = app.panel()
    assert panel["type"] == "floating_con" and panel["sticky"] and not panel["focused"], panel


def test_without_typing_the_slot_waits_on_the_clipboard(session):
    """A session where keys cannot be typed (no wtype here): the chords still
    work, the paste leaves the slot on the clipboard and says to press
    Ctrl+V, the save takes what the clipboard holds."""
    tools = Path(session.env["HOME"]) / "tools"
    tools.mkdir()
    for tool in Path("/usr/bin").iterdir():  # wl-paste, for one, runs cat
        if tool.name != "wtype":
            (tools / tool.name).symlink_to(tool)
    os.chown(tools, session.uid, session.gid)
    app = App(session, path=str(tools)).start()
    try:
        app.cli("slot", "3", "--set", "third")
        app.press(*SUPER_V)
        app.press(*physical_digit(3))
        wait_until(lambda: "Slot 3 is on the clipboard: press Ctrl+V" in app.printed(), 10, "the notification")
        assert session.run_as_user(["wl-paste", "--no-newline"]).stdout == "third"
        assert app.presses("3") == [] and app.presses("V") == []

        session.popen_as_user(["wl-copy", "copied elsewhere"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).wait(10)
        app.press(*SUPER_C)
        wait_until(lambda: app.slot(1) == "copied elsewhere", 10, "slot 1 to hold the clipboard")
        assert "the save shortcut saves what the clipboard holds" in app.printed()
        assert app.presses("C") == []
    finally:
        app.stop()
