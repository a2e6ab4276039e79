# SPDX-License-Identifier: MIT
"""The real corvelle on a headless GNOME Shell 48 or later, with the real
desktop portal and its GNOME back-end: the global shortcuts through the
GlobalShortcuts portal, granted in GNOME's own "Add Keyboard Shortcuts"
dialog, which the test answers with the user's keys (Mutter's remote
keyboard, as gnome_session.py types). The portal knows a host program only
by an installed desktop entry named after the application id it registers:
the session's home gets Corvelle's, with Exec= naming the build's corvelle,
as an installed Corvelle's names the installed one. GNOME 43 to 47 have no
GlobalShortcuts portal: there the tests skip."""

import os
from pathlib import Path

import pytest

from app_under_test import CORVELLE, App, wait_until
from gnome_session import GnomeSession

APP_ID = "io.github.corvelle.Corvelle"
ENTRY = Path(__file__).resolve().parents[3] / "packaging" / f"{APP_ID}.desktop.in"
DIALOG_APP = "org.gnome.Settings.GlobalShortcutsProvider"
WAITING = "Global shortcuts unavailable: The desktop is asking whether Corvelle may have global shortcuts"
UNKNOWN = f"The desktop portal does not know Corvelle by its desktop entry {APP_ID}.desktop"


class GnomeWithEntry(GnomeSession):
    """The session, with Corvelle's desktop entry in the user's data folder
    before the portal starts (it reads the folder then), or without one."""

    def __init__(self, entry):
        super().__init__()
        self.entry = entry

    def _prepare(self):
        if self.entry:
            folder = Path(self.env["HOME"]) / ".local" / "share" / "applications"
            folder.mkdir(parents=True)
            # The entry as installing writes it: Exec is the program's absolute path.
            text = ENTRY.read_text().replace("@CORVELLE_PROGRAM_PATH@", str(CORVELLE))
            installed = folder / f"{APP_ID}.desktop"
            installed.write_text(text)
            for path in (folder.parent.parent, folder.parent, folder, installed):
                os.chown(path, self.uid, self.gid)
        return super()._prepare()


def global_shortcuts_version(session):
    reply = session.gdbus("call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                          "/org/freedesktop/portal/desktop", "--method", "org.freedesktop.DBus.Properties.Get",
                          "org.freedesktop.portal.GlobalShortcuts", "version", check=False)
    return reply.strip()


def gnome_session(entry):
    session = GnomeWithEntry(entry).start()
    if "uint32" not in global_shortcuts_version(session):
        session.close()
        pytest.skip("this GNOME's portal has no GlobalShortcuts interface (GNOME 43 to 47)")
    return session


@pytest.fixture
def session():
    s = gnome_session(entry=True)
    yield s
    s.close()


@pytest.fixture
def session_without_entry():
    s = gnome_session(entry=False)
    yield s
    s.close()


TYPING_DIALOG = "xdg-desktop-portal-gnome"  # the RemoteDesktop portal's "Allow Remote Interaction"


def shown_window(session, wm_class):
    """The window of that class once Mutter shows it (the portal's dialogs map
    one after another), or None."""
    for window in session.windows():
        if window["wm_class"] == wm_class and not window["hidden"] and window["width"] > 0:
            return window
    return None


def answer(session, wm_class, *keys):
    """Types `keys` (chord arguments, one tuple each) into the dialog of that
    class once it is shown, given the focus as the user's click gives it."""
    wait_until(lambda: shown_window(session, wm_class) is not None, 20, f"the dialog of {wm_class}")
    window = shown_window(session, wm_class)
    if not window["focused"]:
        session.activate(window["title"])
    wait_until(lambda: (shown_window(session, wm_class) or {}).get("focused"), 10, f"{wm_class} to take the focus")
    for chord in keys:
        session.chord(*chord)
    wait_until(lambda: shown_window(session, wm_class) is None, 10, f"the dialog of {wm_class} to close")


class AppAnsweringGnome(App):
    """corvelle, with GNOME's dialogs answered as the user answers them:
    typing is not asked for here (Escape cancels the RemoteDesktop portal's
    dialog, which comes first); in "Add Keyboard Shortcuts", "Add" is one
    Shift+Tab back from the list of shortcuts, where the dialog opens with
    the focus."""

    def answer_desktop(self):
        answer(self.session, TYPING_DIALOG, ("escape",))
        # While GNOME asks, Corvelle says so (the settings' Shortcuts row).
        wait_until(lambda: WAITING in self.printed(), 10, "Corvelle to say that the desktop is asking")
        answer(self.session, DIALOG_APP, ("shift", "tab"), ("return",))


def panel_shown(session):
    window = session.find_window("corvelle")
    return window is not None and not window["hidden"] and not window["minimized"]


def shortcuts_line(session):
    done = session.run_as_user([CORVELLE, "doctor"], timeout=30)
    return done, next((line for line in done.stdout.splitlines() if line.startswith("Shortcuts: ")), "")


def test_shortcuts_granted_in_gnomes_dialog_reach_corvelle(session):
    # Before Corvelle first runs, the doctor says who will ask, and where.
    done, line = shortcuts_line(session)
    assert line.startswith("Shortcuts: GlobalShortcuts portal (the desktop asks once"), done.stdout + done.stderr
    assert "Add Keyboard Shortcuts" in line
    app = AppAnsweringGnome(session).start()
    try:
        session.wait_for_window("key-target", focused=True)
        shown = panel_shown(session)
        # Ctrl+Alt+S, pressed as the user does, arrives through the portal.
        session.chord("ctrl", "alt", "s")
        wait_until(lambda: panel_shown(session) != shown, 10, "Ctrl+Alt+S to show or hide the panel")
        session.chord("ctrl", "alt", "s")
        wait_until(lambda: panel_shown(session) == shown, 10, "Ctrl+Alt+S to toggle the panel back")
        # No failure of the portal back-end logged.
        assert "Global shortcuts:" not in Path(str(app.log) + ".err").read_text(errors="replace")
    finally:
        app.stop()


def test_doctor_names_the_missing_desktop_entry(session_without_entry):
    done, line = shortcuts_line(session_without_entry)
    assert done.returncode == 1, done.stdout + done.stderr
    assert UNKNOWN in line, done.stdout
    assert f"{APP_ID}.desktop into ~/.local/share/applications" in done.stdout
