# SPDX-License-Identifier: MIT
"""The slot chooser of the real corvelle: with "Choose the slot in a window"
on, the paste chord shows the slots in a focused window of ours; one key or
a click pastes into the application the user came from, anything else
leaves it alone."""

import json
import time

import atspi
import x11
from corvelle_app import BUILD, Corvelle

CHOOSER = "^Choose a Slot$"
KEY = "sk-live-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c"
SLOTS = {
    2: "https://example.com/two",
    3: KEY,
    5: "\n  first line of five\nsecond line",
}
# What a paste would have put there, had one happened; long enough to
# outlast the chooser's wait for the focus and the daemon's answer.
SETTLE_SECONDS = 1.5


class Target:
    """Another application's text field, with the keyboard focus."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.proc = desktop.spawn([str(BUILD / "bin" / "paste_target")], name="paste-target")
        self.win = x11.find_window(desktop, "^paste target$")

    def text(self):
        lines = [line for line in self.desktop.printed(self.proc).splitlines() if line.startswith("text ")]
        return json.loads(lines[-1][len("text "):])[0] if lines else ""

    def focus_and_clear(self):
        x, y, w, h = x11.window_geometry(self.desktop, self.win)
        x11.click(self.desktop, x + w // 2, y + h // 2)
        x11.wait_until(lambda: x11.active_window(self.desktop) == self.win, 5, what="the target to take the focus")
        x11.key(self.desktop, "ctrl+a", "BackSpace")
        x11.wait_until(lambda: self.text() == "", 5, what="the target to be empty")


def turn_chooser_on(app, accessible):
    atspi.press(atspi.find(accessible, "push button", "Preferences (Ctrl+,)"))
    settings = atspi.find(accessible, "frame", "Corvelle Settings")
    box = atspi.find(settings, "check box", "Choose the slot in a window")
    assert "checked" not in atspi.states(box)
    atspi.press(box)
    x11.wait_until(lambda: "pasteWithChooser=true" in app.settings_file().read_text(), 5,
                   what="the setting to be stored")
    x11.close_window(app.desktop, x11.find_window(app.desktop, "^Corvelle Settings$"))
    x11.wait_until(lambda: "Corvelle Settings" not in x11.visible_windows(app.desktop).values(), 5,
                   what="the settings window to close")


def row_text(frame, slot):
    labels = atspi.find_all(atspi.find(frame, None, f"Slot {slot}"), "label")
    return [atspi.text_of(label) for label in labels]


def click_row(desktop, accessible, slot):
    frame = atspi.find(accessible, "frame", "Choose a Slot")
    x11.click(desktop, *atspi.centre(atspi.find(frame, None, f"Slot {slot}")))


# (what the person does in the chooser, what the target holds after it)
CASES = [
    ("key 5", lambda d, a: x11.key(d, "5"), SLOTS[5]),
    ("click on Slot 2", lambda d, a: click_row(d, a, 2), SLOTS[2]),
    ("key x", lambda d, a: x11.key(d, "x"), ""),
    ("Escape", lambda d, a: x11.key(d, "Escape"), ""),
    ("no key", lambda d, a: None, ""),
]


def test_the_chooser_pastes_the_chosen_slot_into_the_focused_application(desktop):
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    x11.wait_until(lambda: "Event tap started successfully" in app.printed(), 5, what="the shortcuts to start")
    app.set_slots(SLOTS)
    turn_chooser_on(app, accessible)
    target = Target(desktop)

    for what, act, expected in CASES:
        target.focus_and_clear()
        x11.key(desktop, "super+v")
        chooser = x11.find_window(desktop, CHOOSER, 5)
        x11.wait_until(lambda: x11.active_window(desktop) == chooser, 5, what=f"the chooser to take the focus ({what})")
        if what == "key 5":  # the first time: where it is and what it shows
            x, y, w, h = x11.window_geometry(desktop, chooser)
            assert w == 320 and abs(x + w // 2 - 640) <= 1 and 0 <= y and y + h <= 800, (x, y, w, h)
            assert {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE"} <= x11.net_wm_state(desktop, chooser)
            frame = atspi.find(accessible, "frame", "Choose a Slot")
            assert row_text(frame, 1) == ["Empty"]
            assert row_text(frame, 2) == [SLOTS[2]]
            assert row_text(frame, 3) == [KEY[:4] + "\u2022" * 20]
            assert row_text(frame, 5) == ["first line of five"]
            assert [atspi.name(a) for a in atspi.find_all(frame, None, at_least=0, timeout=0)
                    if atspi.name(a).startswith("Slot ")] == [f"Slot {n}" for n in range(1, 10)]
            assert KEY not in atspi.dump(frame)
        act(desktop, accessible)
        x11.wait_until(lambda: CHOOSER[1:-1] not in x11.visible_windows(desktop).values(), 5,
                       what=f"the chooser to close ({what})")
        if expected:
            x11.wait_until(lambda: target.text() == expected, 5, what=f"the paste ({what})")
        else:
            time.sleep(SETTLE_SECONDS)
            assert target.text() == "", what
        assert x11.active_window(desktop) == target.win, what

    assert "Paste failed" not in app.printed()
    assert app.qml_warnings() == []
