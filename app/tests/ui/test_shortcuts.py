# SPDX-License-Identifier: MIT
"""The global shortcuts of the real corvelle: Ctrl+Alt+S from any window, a
chord another program holds, and the keys recorded in the settings window."""

import ctypes
import time

import atspi
import x11
from corvelle_app import Corvelle

MOD4 = 1 << 6  # Super on this server
GRAB_ASYNC = 1


class OtherProgram:
    """Another X client holding Super+<key>, as a desktop's own shortcut would."""

    def __init__(self, desktop, key):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XStringToKeysym.restype = ctypes.c_ulong
        self.lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                                      ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self.lib.XUngrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong]
        self.lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.lib.XOpenDisplay(desktop.env["DISPLAY"].encode())
        self.root = self.lib.XDefaultRootWindow(self.dpy)
        self.code = self.lib.XKeysymToKeycode(self.dpy, self.lib.XStringToKeysym(key.encode()))
        self.lib.XGrabKey(self.dpy, self.code, MOD4, self.root, 1, GRAB_ASYNC, GRAB_ASYNC)
        self.lib.XSync(self.dpy, 0)

    def release(self):
        self.lib.XUngrabKey(self.dpy, self.code, MOD4, self.root)
        self.lib.XSync(self.dpy, 0)

    def close(self):
        self.lib.XCloseDisplay(self.dpy)


def open_settings(accessible):
    atspi.press(atspi.find(accessible, "push button", "Preferences (Ctrl+,)"))


def test_ctrl_alt_s_toggles_the_panel_from_any_window(desktop):
    app = Corvelle(desktop).start()
    win = app.panel()
    accessible = app.wait_connected()
    x11.wait_until(lambda: "Event tap started successfully" in app.printed(), 5, what="the shortcuts to start")
    x11.key(desktop, "ctrl+alt+s")
    x11.wait_until(lambda: not x11.is_mapped(desktop, win), 5, what="Ctrl+Alt+S to hide the panel")
    x11.key(desktop, "ctrl+alt+s")
    x11.wait_until(lambda: x11.is_mapped(desktop, win), 5, what="Ctrl+Alt+S to show the panel")
    open_settings(accessible)
    assert atspi.find(accessible, "label", "Active")


def test_a_chord_another_program_holds_waits_until_it_is_free(desktop):
    other = OtherProgram(desktop, "v")
    try:
        app = Corvelle(desktop).start()
        accessible = app.wait_connected()
        x11.wait_until(lambda: "Super + V is taken by another program" in app.printed(), 5,
                       what="the refused chord to be named")
        assert "Event tap started successfully" not in app.printed()
        open_settings(accessible)
        assert atspi.find(accessible, "label", "Unavailable")
        # The reason and its fix, as `corvelle doctor` says them.
        assert atspi.find(accessible, "label", "Super + V is taken by another program. "
                                               "Fix: choose other keys in Settings > Global Shortcuts")

        other.release()
        started = time.monotonic()
        x11.wait_until(lambda: "Event tap started successfully" in app.printed(), 5,
                       what="the shortcuts to start once the chord is free")
        assert time.monotonic() - started < 3
        assert atspi.find(accessible, "label", "Active")
    finally:
        other.close()


def test_recorded_chords_are_kept_refused_when_taken_and_reset(desktop):
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    open_settings(accessible)
    paste_row = atspi.find(accessible, None, "Paste from Slot")

    atspi.press(atspi.find(paste_row, "push button", "Super + V, then 1-9"))
    atspi.find(paste_row, "push button", "Press a shortcut...")
    x11.key(desktop, "super+b")
    atspi.find(paste_row, "push button", "Super + B, then 1-9")

    other = OtherProgram(desktop, "n")
    try:
        atspi.press(atspi.find(paste_row, "push button", "Super + B, then 1-9"))
        atspi.find(paste_row, "push button", "Press a shortcut...")
        x11.key(desktop, "super+n")
        assert atspi.find(paste_row, "label", "Taken by another program")
        atspi.find(paste_row, "push button", "Super + B, then 1-9")
    finally:
        other.close()

    # Escape cancels a recording and changes nothing.
    atspi.press(atspi.find(paste_row, "push button", "Super + B, then 1-9"))
    atspi.find(paste_row, "push button", "Press a shortcut...")
    x11.key(desktop, "Escape")
    atspi.find(paste_row, "push button", "Super + B, then 1-9")

    app.quit()
    again = Corvelle(desktop, port=app.port).start()
    accessible = again.wait_connected()
    open_settings(accessible)
    paste_row = atspi.find(accessible, None, "Paste from Slot")
    atspi.find(paste_row, "push button", "Super + B, then 1-9")  # kept across the restart
    atspi.press(atspi.find(paste_row, "push button", "Reset"))
    atspi.find(paste_row, "push button", "Super + V, then 1-9")


def test_settings_list_the_shortcuts_toggle_save_paste(desktop):
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    open_settings(accessible)
    frame = atspi.find(accessible, "frame", "Corvelle Settings")
    rows = [atspi.name(a) for a in atspi.find_all(frame, None, at_least=0, timeout=0)
            if atspi.name(a) in ("Toggle Panel", "Save to Slot", "Paste from Slot")]
    assert rows == ["Toggle Panel", "Save to Slot", "Paste from Slot"]
    # Each row records its own shortcut.
    toggle_row = atspi.find(frame, None, "Toggle Panel")
    atspi.press(atspi.find(toggle_row, "push button", "Ctrl + Alt + S"))
    atspi.find(toggle_row, "push button", "Press a shortcut...")
    x11.key(desktop, "ctrl+alt+t")
    atspi.find(toggle_row, "push button", "Ctrl + Alt + T")
    atspi.find(atspi.find(frame, None, "Save to Slot"), "push button", "Super + C (cycles slots 1-9)")
    atspi.find(atspi.find(frame, None, "Paste from Slot"), "push button", "Super + V, then 1-9")


def test_closing_settings_while_recording_takes_the_chords_again(desktop):
    app = Corvelle(desktop).start()
    panel = app.panel()
    accessible = app.wait_connected()
    x11.wait_until(lambda: "Event tap started successfully" in app.printed(), 5, what="the shortcuts to start")
    open_settings(accessible)
    toggle_row = atspi.find(accessible, None, "Toggle Panel")
    atspi.press(atspi.find(toggle_row, "push button", "Ctrl + Alt + S"))
    atspi.find(toggle_row, "push button", "Press a shortcut...")

    x11.close_window(desktop, x11.find_window(desktop, "^Corvelle Settings$"))
    x11.wait_until(lambda: "Corvelle Settings" not in x11.visible_windows(desktop).values(), 5,
                   what="the settings window to close")
    x11.key(desktop, "ctrl+alt+s")
    x11.wait_until(lambda: not x11.is_mapped(desktop, panel), 5, what="Ctrl+Alt+S to hide the panel")
    x11.key(desktop, "ctrl+alt+s")
    x11.wait_until(lambda: x11.is_mapped(desktop, panel), 5, what="Ctrl+Alt+S to show the panel")

    # Opened again, the row shows its chord, not a recording.
    open_settings(accessible)
    atspi.find(toggle_row, "push button", "Ctrl + Alt + S")
    assert atspi.find(accessible, "label", "Active")
