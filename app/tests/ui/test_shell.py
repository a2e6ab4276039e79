# SPDX-License-Identifier: MIT
"""The real corvelle as a person uses it: the panel, the tray, the second
start, the settings window and Ctrl+V into Files. Runs in a private process
namespace, so "no daemon runs" means none of this test's."""

import os
import re
import signal
import stat
import subprocess
import time

import pytest

import atspi
import x11
from corvelle_app import APP, BUILD, DAEMON, Corvelle, daemon_runs, own_clipboard

ALL_DESKTOPS = "4294967295"


def daemon_answers(app):
    try:
        app.staged()
        return True
    except OSError:
        return False


def saved_frame(app):
    """The panel's frame as the settings file holds it: (x, y, width, height)."""
    text = (app.desktop.root / "home/.config/Corvelle/Corvelle.conf").read_text()
    found = re.search(r"^CorvelleMainPanel=@Rect\((-?\d+) (-?\d+) (\d+) (\d+)\)$", text, re.M)
    return tuple(int(v) for v in found.groups()) if found else None


def panel_states(desktop, win):
    desktops = x11.xprop(desktop, "-id", str(win), "_NET_WM_DESKTOP")
    return x11.net_wm_state(desktop, win), desktops.split("=")[-1].strip()


def other_window(desktop):
    """A window of another program, active, as the one the user works in."""
    desktop.spawn(["xmessage", "-name", "other", "the user's work"], name="other")
    win = x11.find_window(desktop, "^other$")
    subprocess.run(["xdotool", "windowactivate", "--sync", str(win)], env=desktop.env, timeout=10, check=True)
    x11.wait_until(lambda: x11.active_window(desktop) == win, 5, what="the other window to be active")
    return win


def test_first_run_starts_the_daemon_and_floats_the_panel_without_taking_focus(desktop):
    assert not daemon_runs()
    other = other_window(desktop)
    app = Corvelle(desktop).start()
    win = app.panel()

    x, y, w, h = x11.window_geometry(desktop, win)
    assert (w, h) == (320, 480)
    # Centred in the screen's work area (the tray panel takes a strip).
    area = [int(v) for v in x11.xprop(desktop, "-root", "_NET_WORKAREA").split("=")[1].split(",")[:4]]
    assert (x + w // 2, y + h // 2) == (area[0] + area[2] // 2, area[1] + area[3] // 2)
    states, desktops = panel_states(desktop, win)
    # The window manager here has no "sticky" state: all desktops is its way.
    assert {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"} <= states
    assert desktops == ALL_DESKTOPS
    assert x11.active_window(desktop) == other

    accessible = app.wait_connected()
    assert atspi.find(accessible, "label", "No files staged")
    assert f"Daemon started at {DAEMON}" in app.printed()
    assert daemon_runs()

    app.quit()
    assert daemon_runs(), "the daemon outlives the application"


def test_tray_and_second_start_toggle_the_panel(desktop):
    app = Corvelle(desktop).start()
    win = app.panel()
    app.wait_connected()
    # trayer sizes each icon by the size it asks for: the pushpin must ask
    # for an icon's size, not be left a sliver.
    _, (_, _, width, height) = x11.tray_icon(desktop)
    assert width >= 16 and height >= 16, (width, height)

    x11.click_tray_icon(desktop, button=1)
    x11.wait_until(lambda: not x11.is_mapped(desktop, win), 5, what="a tray click to hide the panel")
    x11.click_tray_icon(desktop, button=1)
    x11.wait_until(lambda: x11.is_mapped(desktop, win), 5, what="a tray click to show the panel")

    # Minimised by the window manager, the panel has no taskbar entry to come
    # back from: one toggle must show it again.
    subprocess.run(["xdotool", "windowminimize", "--sync", str(win)], env=desktop.env, check=True, timeout=10)
    x11.click_tray_icon(desktop, button=1)
    x11.wait_until(lambda: x11.is_mapped(desktop, win), 5, what="a tray click to show the minimised panel")

    assert app.run("toggle") == 0
    x11.wait_until(lambda: not x11.is_mapped(desktop, win), 5, what="`corvelle toggle` to hide the panel")
    assert app.run() == 0, "a second start hands over and exits"
    x11.wait_until(lambda: x11.is_mapped(desktop, win), 5, what="a second start to show the panel")
    # Shown again, it is still the floating panel on every desktop.
    states, desktops = panel_states(desktop, win)
    assert "_NET_WM_STATE_SKIP_TASKBAR" in states and desktops == ALL_DESKTOPS
    assert app.proc.poll() is None
    assert subprocess.run(["pgrep", "-c", "-x", "corvelle"], capture_output=True, text=True).stdout.strip() == "1"


def test_closing_hides_and_reopening_keeps_the_tab(desktop):
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    win = app.panel()
    atspi.press(atspi.find(accessible, "page tab", "Clipboard"))
    assert atspi.find(accessible, None, "Slot 9")

    app.focus_panel()
    # The window manager's close, as its Alt+F4 and close button do; asked
    # for directly, as a key can be lost to a keyboard grab of the moment.
    x11.close_window(desktop, win)
    x11.wait_until(lambda: not x11.is_mapped(desktop, win), 5, what="closing to hide the panel")
    assert app.proc.poll() is None

    assert app.run("show") == 0
    x11.wait_until(lambda: x11.is_mapped(desktop, win), 5, what="the panel to come back")
    assert "checked" in atspi.states(atspi.find(accessible, "page tab", "Clipboard"))
    assert atspi.find(accessible, None, "Slot 9")

    app.focus_panel()
    x11.key(desktop, "Escape")
    x11.wait_until(lambda: not x11.is_mapped(desktop, win), 5, what="Escape to hide the panel")


def test_frame_is_kept_across_runs_within_the_size_limits(desktop):
    app = Corvelle(desktop).start()
    win = app.panel()
    app.wait_connected()

    def resized(w, h):
        subprocess.run(["xdotool", "windowsize", str(win), str(w), str(h)], env=desktop.env, check=True, timeout=10)
        return x11.wait_until(lambda: (lambda g: g if g[2:] != (320, 480) else None)(
            x11.window_geometry(desktop, win)), 5, what="the resize")

    for asked, allowed in (((100, 100), (200, 150)), ((1000, 1000), (600, 800))):
        assert resized(*asked)[2:] == allowed
        subprocess.run(["xdotool", "windowsize", str(win), "320", "480"], env=desktop.env, check=True, timeout=10)
        x11.wait_until(lambda: x11.window_geometry(desktop, win)[2:] == (320, 480), 5, what="the size back")

    subprocess.run(["xdotool", "windowmove", str(win), "40", "60"], env=desktop.env, check=True, timeout=10)
    subprocess.run(["xdotool", "windowsize", str(win), "400", "500"], env=desktop.env, check=True, timeout=10)
    x11.wait_until(lambda: x11.window_geometry(desktop, win)[2:] == (400, 500), 5, what="the new size")
    before = x11.window_geometry(desktop, win)
    assert before[:2] != (480, 160)
    app.quit()

    again = Corvelle(desktop, port=app.port).start()
    assert x11.window_geometry(desktop, again.panel()) == before


def test_gear_opens_settings_and_launch_at_login_writes_the_autostart_entry(desktop):
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    gear = atspi.find(accessible, "push button", "Preferences (Ctrl+,)")
    atspi.press(gear)
    settings = x11.find_window(desktop, "^Corvelle Settings$")
    assert x11.window_geometry(desktop, settings)[2:] == (350, 550)

    switch = atspi.find(accessible, None, "Launch at Login")
    atspi.press(switch)
    found = x11.wait_until(lambda: list(desktop.root.rglob("autostart/corvelle.desktop")), 5,
                           what="the autostart entry")
    text = found[0].read_text()
    assert f'Exec="{APP}"' in text
    atspi.press(switch)
    x11.wait_until(lambda: not found[0].exists(), 5, what="the autostart entry to go")


def test_ctrl_v_stages_copied_files_and_pasted_images(desktop, tmp_path):
    app = Corvelle(desktop).start()
    app.wait_connected()
    for name in ("first.txt", "second.txt"):
        (tmp_path / name).write_text(name)
    own_clipboard(desktop, "text/uri-list",
                  f"file://{tmp_path}/second.txt\r\nfile://{tmp_path}/first.txt\r\n".encode())
    app.focus_panel()
    x11.key(desktop, "ctrl+shift+v")  # not the paste chord: nothing happens
    x11.key(desktop, "ctrl+v")
    x11.wait_until(lambda: app.staged() == ["second.txt", "first.txt"], 10, what="the copied files to be staged")
    time.sleep(0.5)  # a paste by Ctrl+Shift+V as well would add two more by now
    assert app.staged() == ["second.txt", "first.txt"]

    png = subprocess.run(["convert", "-size", "30x20", "xc:orange", "png:-"], capture_output=True, check=True).stdout
    own_clipboard(desktop, "image/png", png)
    x11.key(desktop, "ctrl+v", "ctrl+alt+v")  # two pastes within one second, Alt allowed
    pasted = x11.wait_until(lambda: (lambda s: s[2:] if len(s) == 4 else None)(app.staged()), 10,
                            what="both pasted images to be staged")
    assert len(set(pasted)) == 2 and all(n.startswith("Pasted Image ") for n in pasted)
    folder = next(desktop.root.rglob("Corvelle/Pasted"))
    assert sorted(p.name for p in folder.iterdir()) == sorted(pasted)


def test_ctrl_v_pastes_into_the_folder_chooser_and_stages_only_in_the_panel(desktop, tmp_path):
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    atspi.press(atspi.find(accessible, "push button", "Preferences (Ctrl+,)"))
    x11.find_window(desktop, "^Corvelle Settings$")
    atspi.press(atspi.find(accessible, "push button", "Choose Folder..."))
    x11.find_window(desktop, "^Select your screenshot folder")
    chooser = atspi.find(accessible, None, "Select your screenshot folder to grant Corvelle access")
    field = atspi.find(chooser, "text")

    folder = tmp_path / "shots"
    folder.mkdir()
    own_clipboard(desktop, "UTF8_STRING", str(folder).encode())
    # Near its left end: the panel, on top of every window, may hide the rest.
    fx, fy, fw, fh = atspi.extents(field)
    x11.click(desktop, fx + 10, fy + fh // 2)
    x11.wait_until(lambda: "focused" in atspi.states(field), 5, what="the path field to take the focus")
    x11.key(desktop, "ctrl+a", "ctrl+v")
    x11.wait_until(lambda: atspi.text_of(field) == str(folder), 5, what="the path to be pasted")
    atspi.press(atspi.find(chooser, "push button", "Cancel"))
    x11.wait_until(lambda: not any(t.startswith("Select your screenshot folder")
                                   for t in x11.visible_windows(desktop).values()), 5, what="the chooser to close")

    (tmp_path / "staged.txt").write_text("staged")
    own_clipboard(desktop, "text/uri-list", f"file://{tmp_path}/staged.txt\r\n".encode())
    app.focus_panel()
    x11.key(desktop, "ctrl+v")
    x11.wait_until(lambda: app.staged() == ["staged.txt"], 10, what="Ctrl+V in the panel to stage the file")


def test_ctrl_v_from_an_owner_that_never_delivers_leaves_the_panel_answering(desktop):
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    owner = desktop.spawn([str(BUILD / "bin" / "silent_clipboard_owner"), "silent"], name="silent-owner")
    x11.wait_until(lambda: desktop.printed(owner) == "ready\n", 10, what="the silent owner to own the clipboard")
    app.focus_panel()
    x11.key(desktop, "ctrl+v")

    # While the read waits for the owner, the panel answers and switches tabs.
    tab = atspi.find(accessible, "page tab", "Clipboard")
    slowest = 0.0
    end = time.monotonic() + 3.5
    while time.monotonic() < end:
        start = time.monotonic()
        atspi.states(tab)
        slowest = max(slowest, time.monotonic() - start)
        time.sleep(0.05)
    assert slowest < 1.0, f"the panel took {slowest:.1f} s to answer"
    atspi.press(tab)
    assert atspi.find(accessible, None, "Slot 9", timeout=1)

    x11.wait_until(lambda: "Failed to read the clipboard: the clipboard's owner did not answer within 3 seconds\n"
                   in app.printed(), 5, what="the read to give up")
    assert app.staged() == []


def test_panel_keeps_working_while_the_daemon_is_gone(desktop, tmp_path):
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    subprocess.run(["pkill", "-KILL", "-x", "corvelle-daemon"], check=True)
    x11.wait_until(lambda: "WebSocket error: " in app.printed(), 10, what="the application to see the daemon gone")
    # The empty shelf says so, connected or not.
    label = atspi.find(accessible, "label", "No files staged")
    assert "showing" in atspi.states(label)
    assert app.proc.poll() is None

    desktop.spawn([str(DAEMON)], name="daemon", env=app.env)
    (tmp_path / "later.txt").write_text("later")
    x11.wait_until(lambda: daemon_answers(app), 10, what="the new daemon to answer")
    app.stage(tmp_path / "later.txt")
    assert atspi.find(accessible, None, "later.txt", timeout=40)


def test_tray_menu_shows_the_panel_and_quits(desktop):
    # Qt keeps pop-up menus out of the accessibility tree, so the menu is
    # driven by keys as a keyboard user would: first entry, last entry.
    app = Corvelle(desktop).start()
    app.wait_connected()
    win = app.panel()
    app.focus_panel()
    x11.key(desktop, "Escape")
    x11.wait_until(lambda: not x11.is_mapped(desktop, win), 5, what="Escape to hide the panel")

    def our_windows():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "corvelle"],
                               env=desktop.env, capture_output=True, text=True, timeout=10)
        return set(found.stdout.split())

    def open_menu():
        # A click that comes right after the menu closed can be lost on the
        # way through the tray host: click again rather than wait forever.
        before = our_windows()
        for _ in range(3):
            x11.click_tray_icon(desktop, button=3)
            try:
                return x11.wait_until(lambda: our_windows() - before, 3, what="the tray menu")
            except TimeoutError:
                pass
        raise AssertionError("the tray menu did not open")

    open_menu()
    x11.key(desktop, "Down", "Return")  # "Show Corvelle"
    x11.wait_until(lambda: x11.is_mapped(desktop, win), 5, what="Show Corvelle to show the panel")

    open_menu()
    x11.key(desktop, "Up", "Return")  # "Quit"
    assert app.proc.wait(10) == 0
    assert daemon_runs()


def registered_items(desktop):
    """The StatusNotifierItems the tray's watcher lists, as its text."""
    done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                           "--object-path", "/StatusNotifierWatcher", "--method",
                           "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                           "RegisteredStatusNotifierItems"],
                          env=desktop.env, capture_output=True, text=True, timeout=10)
    return done.returncode == 0 and "'" in done.stdout


@pytest.mark.desktop_options(tray="sni")
def test_a_status_notifier_tray_shows_the_icon_and_draws_its_menu(desktop):
    # gtk-sni-tray is a real StatusNotifierItem host, as a desktop's panel is:
    # it shows the item our process registers and draws its exported menu.
    app = Corvelle(desktop).start()
    win = app.panel()
    app.wait_connected()
    assert not x11.tray_icons(desktop), "no X11 icon window beside the item"
    # The item registers with the host's watcher after the panel is up: on a
    # busy machine a click made at once met an empty bar.
    x11.wait_until(lambda: registered_items(desktop), 10, what="the item to register with the tray's watcher")

    bar = int(subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "gtk-sni-tray-standalone"],
                             env=desktop.env, capture_output=True, text=True, timeout=10).stdout.split()[0])
    x, y, w, h = x11.window_geometry(desktop, bar)
    icon = (x + w - h // 2, y + h // 2)  # the only item, at the bar's end
    x11.click(desktop, *icon, 1)
    x11.wait_until(lambda: not x11.is_mapped(desktop, win), 5, what="a click on the item to hide the panel")
    time.sleep(0.6)  # past GTK's double-click time: the host takes a double click as one
    x11.click(desktop, *icon, 1)
    x11.wait_until(lambda: x11.is_mapped(desktop, win), 5, what="a click on the item to show the panel")

    app.focus_panel()
    x11.key(desktop, "Escape")
    x11.wait_until(lambda: not x11.is_mapped(desktop, win), 5, what="Escape to hide the panel")
    # The host's menu is a window of the host: driven by keys, as the X11
    # tray's is.
    x11.click(desktop, *icon, 3)
    time.sleep(0.5)
    x11.key(desktop, "Down", "Return")  # "Show Corvelle"
    x11.wait_until(lambda: x11.is_mapped(desktop, win), 5, what="Show Corvelle to show the panel")
    x11.click(desktop, *icon, 3)
    time.sleep(0.5)
    x11.key(desktop, "Up", "Return")  # "Quit"
    assert app.proc.wait(10) == 0
    assert daemon_runs()


@pytest.mark.desktop_options(tray=False)
def test_without_a_tray_or_readable_settings_the_panel_still_opens(desktop):
    # A folder where the settings file should be: it cannot be read.
    (desktop.root / "config" / "Corvelle" / "Corvelle.conf").mkdir(parents=True)
    app = Corvelle(desktop)
    app.desktop.env["XDG_CONFIG_HOME"] = str(desktop.root / "config")
    app.start()
    assert x11.is_mapped(desktop, app.panel())
    assert atspi.find(app.wait_connected(), "label", "No files staged")
    printed = app.printed()
    assert "No system tray found" in printed
    assert f"Failed to read settings: {desktop.root}/config/Corvelle/Corvelle.conf" in printed


@pytest.mark.parametrize("kind", ["fifo", "50 MB"])
def test_a_settings_file_of_the_wrong_kind_or_size_is_left_alone(desktop, kind):
    path = desktop.root / "home/.config/Corvelle/Corvelle.conf"
    path.parent.mkdir(parents=True)
    if kind == "fifo":
        os.mkfifo(path)  # opening it to read would wait for a writer forever
    else:
        with open(path, "wb") as out:
            out.write(b"[General]\nshortcutTogglePanel=Ctrl+Alt+T\n")
            out.truncate(50 * 1024 * 1024)
    before = os.stat(path)
    app = Corvelle(desktop).start()
    win = app.panel()
    app.wait_connected()
    assert f"Failed to read settings: {path} (defaults used)" in app.printed()

    # A move saves the frame: into this run's settings, never into the file.
    subprocess.run(["xdotool", "windowmove", str(win), "40", "60"], env=desktop.env, check=True, timeout=10)
    time.sleep(1)  # past the save's delay
    x11.key(desktop, "ctrl+alt+s")  # the defaults hold, and the program answers
    x11.wait_until(lambda: not x11.is_mapped(desktop, win), 5, what="Ctrl+Alt+S to hide the panel")
    x11.key(desktop, "ctrl+alt+s")
    x11.wait_until(lambda: x11.is_mapped(desktop, win), 5, what="Ctrl+Alt+S to show the panel")
    app.quit()

    after = os.stat(path)
    assert stat.S_ISFIFO(after.st_mode) == (kind == "fifo")
    assert (after.st_ino, after.st_size, after.st_mtime_ns) == (before.st_ino, before.st_size, before.st_mtime_ns)


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP], ids=lambda s: s.name)
def test_a_termination_signal_quits_as_quit_does(desktop, sig):
    app = Corvelle(desktop).start()
    win = app.panel()
    app.wait_connected()
    before = x11.window_geometry(desktop, win)
    subprocess.run(["xdotool", "windowmove", str(win), "50", "70"], env=desktop.env, check=True, timeout=10)
    moved = x11.wait_until(lambda: (lambda g: g if g != before else None)(x11.window_geometry(desktop, win)), 5,
                           what="the move")
    # At once: the frame of a move is otherwise saved only a moment later.
    os.kill(app.proc.pid, sig)
    assert app.proc.wait(10) == 0
    assert saved_frame(app) == moved
    assert daemon_runs(), "the daemon outlives the application"


@pytest.mark.parametrize("command", ["show", "toggle"])
def test_show_and_toggle_start_no_application(desktop, command):
    app = Corvelle(desktop)
    asked = desktop.spawn([str(APP), command], name=f"corvelle-{command}", env=app.env)
    assert asked.wait(10) == 3
    assert desktop.printed(asked) == "Corvelle is not running; start it with: corvelle\n"
    assert not daemon_answers(app), "no daemon was started for it"
    assert "Corvelle" not in x11.visible_windows(desktop).values()


def test_a_runtime_folder_others_can_write_still_keeps_one_application(desktop):
    shared = desktop.root / "shared-runtime"
    shared.mkdir()
    shared.chmod(0o1777)
    desktop.env["XDG_RUNTIME_DIR"] = str(shared)
    app = Corvelle(desktop).start()
    win = app.panel()
    app.wait_connected()
    assert "Cannot tell" not in app.printed()

    assert app.run("toggle") == 0
    x11.wait_until(lambda: not x11.is_mapped(desktop, win), 5, what="`corvelle toggle` to hide the panel")
    assert app.run("toggle") == 0
    x11.wait_until(lambda: x11.is_mapped(desktop, win), 5, what="`corvelle toggle` to show the panel")
    assert app.run() == 0
    assert subprocess.run(["pgrep", "-c", "-x", "corvelle"], capture_output=True, text=True).stdout.strip() == "1"
