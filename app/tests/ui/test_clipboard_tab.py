# SPDX-License-Identifier: MIT
"""The clipboard tab of the real corvelle, read and used through AT-SPI and
real key presses, with the daemon and the X clipboard checked behind it."""

import subprocess

import atspi
import x11
from corvelle_app import Corvelle

BULLET = "\u2022"
KEY = "sk-live-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c"
TEN_LINES = "\n".join(f"line {n}" for n in range(1, 11))


def open_clipboard_tab(desktop, slots=None):
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    if slots:
        app.set_slots(slots)
    # Tall enough for all nine rows.
    subprocess.run(["xdotool", "windowsize", str(app.panel()), "420", "800"], env=desktop.env, check=True, timeout=10)
    atspi.press(atspi.find(accessible, "page tab", "Clipboard"))
    return app, accessible


def row(accessible, n):
    return atspi.find(accessible, None, f"Slot {n}", timeout=10)


def shown_buttons(row_acc):
    return {atspi.name(b) for b in atspi.find_all(row_acc, "push button", at_least=0, timeout=0)
            if "showing" in atspi.states(b)}


def start_editing(desktop, app, accessible, n):
    """Opens slot n's editor as a person does, ready to be typed into."""
    app.focus_panel()
    atspi.press(atspi.find(row(accessible, n), "push button", "Edit"))
    editor = atspi.find(row(accessible, n), None, "Slot text")
    x11.wait_until(lambda: "focused" in atspi.states(editor), 5, what="the editor to take the focus")


def clipboard_text(desktop):
    return subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=desktop.env, capture_output=True,
                          timeout=10).stdout


def test_nine_rows_and_what_an_empty_one_offers(desktop):
    app, accessible = open_clipboard_tab(desktop, {1: "Remember the milk"})
    for n in range(1, 10):
        row(accessible, n)
    assert atspi.find(row(accessible, 1), "label", "Remember the milk")
    assert shown_buttons(row(accessible, 1)) == {"Copy to clipboard", "Edit", "Clear", "Expand"}
    empty = row(accessible, 9)
    assert atspi.find(empty, "label", "Empty")
    assert shown_buttons(empty) == {"Edit", "Expand"}
    assert not app.qml_warnings()


def test_editing_by_typing_and_saving_reaches_every_client(desktop):
    app, accessible = open_clipboard_tab(desktop, {2: "old text"})
    start_editing(desktop, app, accessible, 2)
    x11.key(desktop, "ctrl+a")
    x11.type_text(desktop, "typed by a person")
    atspi.press(atspi.find(row(accessible, 2), "push button", "Save"))
    x11.wait_until(lambda: app.slots()[2] == "typed by a person", 10, what="the daemon to hold the new text")
    assert atspi.find(row(accessible, 2), "label", "typed by a person")
    atspi.absent(row(accessible, 2), "push button", "Save")
    assert not app.qml_warnings()


def test_a_key_is_masked_until_revealed(desktop):
    app, accessible = open_clipboard_tab(desktop, {3: KEY})
    key_row = row(accessible, 3)
    assert atspi.find(key_row, "label", KEY[:4] + BULLET * 20)
    atspi.press(atspi.find(key_row, "push button", "Reveal content"))
    assert atspi.find(key_row, "label", KEY)
    atspi.press(atspi.find(key_row, "push button", "Hide content"))
    assert atspi.find(key_row, "label", KEY[:4] + BULLET * 20)
    assert not app.qml_warnings()


def test_a_long_text_shows_three_lines_until_expanded(desktop):
    app, accessible = open_clipboard_tab(desktop, {4: TEN_LINES})
    long_row = row(accessible, 4)
    text = atspi.find(long_row, "label", TEN_LINES)
    collapsed = atspi.extents(text)[3]
    atspi.press(atspi.find(long_row, "push button", "Expand"))
    atspi.find(long_row, "push button", "Collapse")
    expanded = x11.wait_until(lambda: (lambda h: h if h > collapsed else None)(
        atspi.extents(atspi.find(long_row, "label", TEN_LINES))[3]), 5, what="the text to grow")
    # Ten lines against three, whatever the font's line height.
    assert 3.0 < expanded / collapsed < 3.8
    assert not app.qml_warnings()


def test_copy_puts_the_exact_text_on_the_clipboard_and_clear_empties_the_slot(desktop):
    text = "  two lines\r\nwith blanks \U0001F4CC  "
    app, accessible = open_clipboard_tab(desktop, {5: text})
    atspi.press(atspi.find(row(accessible, 5), "push button", "Copy to clipboard"))
    x11.wait_until(lambda: clipboard_text(desktop) == text.encode(), 10, what="the clipboard to hold the slot")
    atspi.press(atspi.find(row(accessible, 5), "push button", "Clear"))
    x11.wait_until(lambda: app.slots()[5] == "", 10, what="the daemon to empty the slot")
    assert atspi.find(row(accessible, 5), "label", "Empty")
    assert not app.qml_warnings()


def test_opening_and_saving_the_editor_keeps_the_text_byte_for_byte(desktop):
    text = "first\r\nsecond\u00a0with a no-break space"
    app, accessible = open_clipboard_tab(desktop, {6: text})
    atspi.press(atspi.find(row(accessible, 6), "push button", "Edit"))
    atspi.press(atspi.find(row(accessible, 6), "push button", "Save"))
    atspi.absent(row(accessible, 6), "push button", "Save")
    assert app.slots()[6] == text
    assert not app.qml_warnings()


def test_typing_back_to_the_original_text_saves_that_text(desktop):
    app, accessible = open_clipboard_tab(desktop, {3: "abc"})
    start_editing(desktop, app, accessible, 3)
    x11.key(desktop, "ctrl+End")
    x11.type_text(desktop, "x")
    x11.key(desktop, "BackSpace")  # the typo taken back: the text is as it was
    atspi.press(atspi.find(row(accessible, 3), "push button", "Save"))
    atspi.absent(row(accessible, 3), "push button", "Save")
    assert app.slots()[3] == "abc"
    assert not app.qml_warnings()
