# SPDX-License-Identifier: MIT
"""The real corvelle on the real GNOME Shell (headless, gnome_session.py),
used as a person would: keys typed through Mutter's remote keyboard, so
that GNOME runs the custom keybindings `corvelle setup-shortcuts` wrote
through its own media-keys daemon; the real desktop portal, whose consent
dialog the user answers with keys, types Corvelle's Ctrl+C and Ctrl+V; the
focused window is a Wayland one of the test's own, and the clipboard
crosses Xwayland's bridge. One shell serves the whole module; each test
starts its own corvelle, daemon and target on a clean slate. The chords
are GNOME's custom keybindings on GNOME 43 to 47; from 48 the tests that
need them are skipped (test_gnome_portal.py has the portal's), and the
others run without them."""

import configparser
import shutil
import time
from pathlib import Path

import pytest

from app_under_test import CORVELLE, SELECTED, App, free_port, wait_until
from gnome_session import KEY_HOLD_MS, GnomeSession

MEDIA_KEYS_SCHEMA = "org.gnome.settings-daemon.plugins.media-keys"
CUSTOM_PATH = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"
FOREIGN = CUSTOM_PATH + "custom0/"
CHOOSER = "Choose a Slot"
# "Remote desktop" on GNOME 43, "Remote Desktop" on 48.
PORTAL_DIALOG = "remote desktop"
# GNOME 43's dialog: Tab to the device list, space ticks the keyboard, Tab
# twice to Share, space.
ACCEPT_DIALOG = ("tab", "space", "tab", "tab", "space")
OLD_CLIPBOARD = "what the clipboard held before"


@pytest.fixture(scope="module")
def session():
    # `corvelle save` and the others, run by GNOME for a key, must find the
    # running Corvelle: its port is the desktop's for the whole module.
    port = free_port()
    with GnomeSession(desktop_env={"CORVELLE_PORT": str(port)}) as s:
        s.corvelle_port = port
        s.global_shortcuts = has_global_shortcuts_portal(s)
        yield s


def has_global_shortcuts_portal(session):
    described = session.gdbus("introspect", "--session", "--dest", "org.freedesktop.portal.Desktop",
                              "--object-path", "/org/freedesktop/portal/desktop")
    return "org.freedesktop.portal.GlobalShortcuts" in described


def portal_dialog(session):
    """The portal's consent dialog, or None."""
    return next((w for w in session.windows() if w["wm_class"] == "xdg-desktop-portal-gnome"
                 and (w["title"] or "").casefold() == PORTAL_DIALOG), None)


def answer_portal_dialog(session, keys):
    wait_until(lambda: portal_dialog(session), 10, "the portal's dialog")
    session.activate(portal_dialog(session)["title"])
    wait_until(lambda: (portal_dialog(session) or {}).get("focused"), 10, "the dialog to take the focus")
    session.tap(*keys)
    wait_until(lambda: portal_dialog(session) is None, 10, "the dialog to close")
    if not session.find_window("key-target")["focused"]:
        session.activate("key-target")  # the user clicks back into their window


class GnomeApp(App):
    def __init__(self, session, **kwargs):
        super().__init__(session, port=session.corvelle_port, **kwargs)

    def answer_desktop(self):
        """The portal asks once per run whether Corvelle may type: the user
        clicks its dialog and accepts it with keys."""
        answer_portal_dialog(self.session, ACCEPT_DIALOG)

    def errors(self):
        path = Path(str(self.log) + ".err")
        return path.read_text(errors="replace") if path.exists() else ""

    def quit(self):
        """Ends corvelle as the desktop does at logout; its status."""
        return self.session.terminate(self.procs[1], timeout=15)


def gsettings(session, *args):
    return session.checked(["gsettings", *args], 10, True).stdout.strip()


def custom(path):
    return f"{MEDIA_KEYS_SCHEMA}.custom-keybinding:{path}"


def corvelle(session, *args):
    return session.run_as_user([CORVELLE, *args], env={"CORVELLE_PORT": str(session.corvelle_port)}, timeout=30)


@pytest.fixture
def clean(session):
    """No Corvelle settings, data or keybindings, and one keybinding of another program's."""
    home = Path(session.env["HOME"])
    for folder in (home / ".config" / "Corvelle", home / ".local" / "share" / "Corvelle"):
        shutil.rmtree(folder, ignore_errors=True)
    gsettings(session, "set", MEDIA_KEYS_SCHEMA, "custom-keybindings", f"['{FOREIGN}']")
    gsettings(session, "set", custom(FOREIGN), "name", "Other tool")
    gsettings(session, "set", custom(FOREIGN), "binding", "<Super>e")
    gsettings(session, "set", custom(FOREIGN), "command", "other-tool --show")
    yield session
    session.run_as_user(["pkill", "-x", "corvelle-daemon"])


def needs_keybindings(session):
    if session.global_shortcuts:
        pytest.skip("GNOME 48 and later bind Corvelle's chords through the GlobalShortcuts portal, "
                    "not GNOME's custom keybindings: test_gnome_portal.py")


@pytest.fixture
def app(clean):
    """Corvelle with its chords as GNOME's custom keybindings."""
    needs_keybindings(clean)
    assert corvelle(clean, "setup-shortcuts").returncode == 0
    running = GnomeApp(clean).start()
    yield running
    running.stop()


@pytest.fixture
def any_app(clean):
    """Corvelle, with its chords as GNOME's custom keybindings where it binds them so
    (app.chords), else without them."""
    chords = not clean.global_shortcuts
    if chords:
        assert corvelle(clean, "setup-shortcuts").returncode == 0
    running = GnomeApp(clean).start(shortcuts_start=chords)
    running.chords = chords
    yield running
    running.stop()


def panel_settings(session):
    config = configparser.ConfigParser(interpolation=None)
    config.read(Path(session.env["HOME"]) / ".config" / "Corvelle" / "Corvelle.conf")
    return config["General"].get("CorvelleMainPanel") if config.has_section("General") else None


def test_doctor_and_setup_beside_another_programs_keybinding(clean):
    session = clean
    needs_keybindings(session)
    done = corvelle(session, "doctor")
    lines = done.stdout.splitlines()
    assert lines[0] == "Session: GNOME, Mutter (Wayland; Corvelle's windows on Xwayland)", done.stdout
    for line in ("Typing: RemoteDesktop portal", "Clipboard: X11 selections through Xwayland",
                 "Panel: window manager hints through Xwayland"):
        assert line in lines, done.stdout
    shortcuts = next(line for line in lines if line.startswith("Shortcuts: "))
    assert "unavailable" in shortcuts and "corvelle setup-shortcuts" in shortcuts, shortcuts
    assert done.returncode == 1

    setup = corvelle(session, "setup-shortcuts")
    assert setup.returncode == 0, setup.stderr
    # Super+V is the shell's notification list: the paste moved, and says so.
    assert "Super + V is GNOME's notification list" in setup.stdout, setup.stdout
    listed = gsettings(session, "get", MEDIA_KEYS_SCHEMA, "custom-keybindings")
    assert listed.startswith(f"['{FOREIGN}', "), listed
    assert (gsettings(session, "get", custom(FOREIGN), "binding"),
            gsettings(session, "get", custom(FOREIGN), "command")) == ("'<Super>e'", "'other-tool --show'")
    ours = custom(CUSTOM_PATH + "corvelle-save/")
    assert (gsettings(session, "get", ours, "binding"), gsettings(session, "get", ours, "command")) == (
        "'<Super>c'", f"'{CORVELLE} save'")

    done = corvelle(session, "doctor")
    assert "Shortcuts: GNOME keyboard shortcuts that run corvelle save, choose and toggle" in done.stdout.splitlines()
    assert done.returncode == 0, done.stdout
    # The doctor reports; it never makes the desktop ask the user anything.
    assert portal_dialog(session) is None


# GNOME runs `corvelle save` as the C goes down, and the user lets go of
# Super and C only after Corvelle typed its Ctrl+C: what the window sees is
# Ctrl with Super, which copies nothing.
@pytest.mark.parametrize("selection", ["selected with the keyboard", "nothing selected",
                                       "selected before any input, the chord let go at once"])
def test_save_chord_saves_the_selection_never_the_old_clipboard(app, selection):
    session = app.session
    session.run_as_user(["xclip", "-selection", "clipboard", "-in"], input=OLD_CLIPBOARD, timeout=5,
                        capture=False)
    wait_until(lambda: session.run_as_user(["xclip", "-o", "-selection", "clipboard"], timeout=5).stdout ==
               OLD_CLIPBOARD, 5, "the clipboard to hold the old text")
    if selection == "nothing selected":
        session.tap("end")
        wait_until(lambda: app.presses("End"), 5, "the End key to reach the target")
    elif selection.startswith("selected before any input"):
        # No primary selection (the field offers the one a person makes),
        # and no key held when Corvelle's Ctrl+C comes: the window's copy
        # crosses the bridge to Corvelle's X11 read.
        pass
    else:
        # As a person selects (a text field offers it as the primary
        # selection then; the one made before any input it does not).
        session.tap("end")
        session.chord("shift", "home")
        wait_until(lambda: app.presses("Home"), 5, "the selection to be made")

    session.chord("super", "c", hold_ms=0 if "let go at once" in selection else KEY_HOLD_MS)
    if selection == "nothing selected":
        wait_until(lambda: "Nothing was copied" in app.printed(), 10, "the save to say that nothing was copied")
        wait_until(lambda: ("Corvelle", "Nothing was copied: select text, then save again") in
                   session.notifications(), 5, "the shell to show that nothing was copied")
        time.sleep(0.5)
        assert app.slot(1) == ""
    else:
        wait_until(lambda: app.slot(1) != "", 10, "slot 1 to be filled")
        assert app.slot(1) == SELECTED
        assert "Nothing was copied" not in app.printed()
    assert OLD_CLIPBOARD not in [app.slot(n) for n in range(1, 10)]


def test_chooser_takes_the_focus_and_pastes_slot_3_into_the_wayland_window(app):
    session = app.session
    app.cli("slot", "3", "--set", "third slot")
    session.tap("end")  # the paste goes after the text, not over the selection
    # Super+V is the shell's: setup-shortcuts moved the paste to Shift+Super+V.
    session.chord("shift", "super", "v")
    wait_until(lambda: (session.find_window(CHOOSER) or {}).get("focused"), 10, "the chooser to take the focus")
    session.tap("3")
    wait_until(lambda: (app.target_text() or "").endswith("third slot"), 10, "slot 3 in the target")
    assert app.target_text() == SELECTED + "third slot"
    assert app.presses("3") == [], "the digit went to the chooser, not to the target"
    assert session.find_window("key-target")["focused"]

    # The daemon's copy tool wrote the X clipboard; Wayland programs read it
    # through the bridge, as X11 ones do.
    assert session.run_as_user(["xclip", "-o", "-selection", "clipboard"], timeout=5).stdout == "third slot"
    assert session.run_as_user(["wl-paste", "--no-newline"], timeout=10).stdout == "third slot"
    assert app.quit() == 0


def test_a_copy_in_the_wayland_window_reaches_x11_programs(any_app):
    app = any_app
    session = app.session
    session.chord("ctrl", "c")
    wait_until(lambda: session.run_as_user(["xclip", "-o", "-selection", "clipboard"], timeout=5).stdout == SELECTED,
               5, "the copy to cross the bridge")


def test_panel_stays_above_without_the_focus_and_where_the_user_left_it(any_app):
    app = any_app
    session = app.session
    panel = session.find_window("Corvelle")
    assert panel["above"] and panel["on_all_workspaces"] and panel["skip_taskbar"], panel
    assert not panel["focused"] and session.find_window("key-target")["focused"]
    placed = (panel["x"], panel["y"])

    saved = []

    def toggle(how):
        if how == "chord" and app.chords:
            session.chord("ctrl", "alt", "s")
        else:
            app.cli("toggle")

    def show_again(how):
        toggle(how)
        wait_until(lambda: session.find_window("Corvelle") is None, 5, "the panel to hide")
        saved.append(panel_settings(session))
        toggle(how)
        wait_until(lambda: session.find_window("Corvelle") is not None, 5, "the panel to show again")
        time.sleep(0.5)  # past the frame's save after a move

    for how in ("toggle", "chord", "toggle"):
        show_again(how)
        panel = session.find_window("Corvelle")
        assert (panel["x"], panel["y"]) == placed, (how, panel)
        assert not panel["focused"] and session.find_window("key-target")["focused"], how
    # Saved where it was at every hide.
    assert saved[0] and saved[0].startswith("@Rect("), saved
    assert saved == [saved[0]] * len(saved), saved

    # The chooser, shown and cancelled: neither window names a parent Mutter rejects.
    if app.chords:
        session.chord("shift", "super", "v")
    else:
        app.cli("choose")
    wait_until(lambda: (session.find_window(CHOOSER) or {}).get("focused"), 10, "the chooser to take the focus")
    session.tap("escape")
    wait_until(lambda: session.find_window(CHOOSER) is None, 5, "the chooser to hide")
    assert "Invalid WM_TRANSIENT_FOR" not in Path(session.log_path).read_text(errors="replace")


class RefusingGnomeApp(GnomeApp):
    def answer_desktop(self):
        """The user cancels the portal's dialog."""
        answer_portal_dialog(self.session, ["escape"])


def test_a_refused_portal_leaves_the_slot_on_the_clipboard(clean):
    session = clean
    needs_keybindings(session)
    assert corvelle(session, "setup-shortcuts").returncode == 0
    app = RefusingGnomeApp(session).start()
    try:
        wait_until(lambda: "The desktop refused Corvelle's request to type keys" in app.printed() + app.errors(), 10,
                   "the refusal to be seen")
        app.cli("slot", "3", "--set", "for Ctrl+V")
        session.chord("shift", "super", "v")
        wait_until(lambda: (session.find_window(CHOOSER) or {}).get("focused"), 10, "the chooser to take the focus")
        session.tap("3")
        wait_until(lambda: session.run_as_user(["xclip", "-o", "-selection", "clipboard"], timeout=5).stdout ==
                   "for Ctrl+V", 10, "slot 3 on the clipboard")
        wait_until(lambda: ("Corvelle", "Slot 3 is on the clipboard: press Ctrl+V") in session.notifications(), 5,
                   "the shell to show the notification")
        assert app.target_text() is None, "nothing may be typed into the window"

        # The save chord cannot copy: it saves what the clipboard holds, and says so once.
        for _ in range(2):
            session.chord("super", "c")
        wait_until(lambda: [app.slot(n) for n in range(1, 10)].count("for Ctrl+V") == 3, 10,
                   "the clipboard saved twice more")
        assert app.printed().count("Cannot type Ctrl+C here") == 1, app.printed()
        assert portal_dialog(session) is None, "a refusal is not asked again in the same run"
    finally:
        app.stop()
