#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes a PNG of each view, as a person sees it, into <build>/screenshots:
the panel on both tabs, the settings window, the folder chooser and the
message dialogs, on a private desktop."""

import subprocess
import sys
import threading
import time
from pathlib import Path

import atspi
import x11
from corvelle_app import BUILD, Corvelle
from desktop import Desktop
from test_screenshots_and_settings import Feed, write_config
from test_shortcuts import OtherProgram

OUT = BUILD / "screenshots"

SAMPLE_SLOTS = {
    1: "git rebase -i HEAD~3",
    2: "https://github.com/corvelle/corvelle/pull/42",
    3: "sk-live-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c",
    4: "\n".join(f"Line {n} of the meeting notes, long enough to wrap in a narrow panel" for n in range(1, 11)),
    5: "def classify(text):\n    return kinds.get(text, 'text')",
    6: "ada@example.com",
    7: "+1 415 555 0132",
    8: "Remember the milk",
}


def shoot(desktop, win, name):
    time.sleep(0.4)  # let the tab fade finish
    path = OUT / f"{name}.png"
    subprocess.run(["import", "-window", str(win), str(path)], env=desktop.env, check=True,
                   capture_output=True, timeout=30)
    print(path)


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    with Desktop(tray=True) as desktop:
        atspi.connect(desktop)
        app = Corvelle(desktop).start()
        accessible = app.wait_connected()
        panel = app.panel()
        shoot(desktop, panel, "panel-files-empty")
        samples = desktop.root / "samples"
        samples.mkdir()
        for name, colour in (("sunset.png", "orange"), ("forest.jpg", "darkgreen"), ("sea.png", "steelblue")):
            subprocess.run(["convert", "-size", "300x200", f"gradient:{colour}-white", str(samples / name)], check=True)
        for name in ("report.pdf", "notes.txt", "budget.xlsx", "archive.tar.gz", "gone.docx", "Makefile"):
            (samples / name).write_bytes(b"x" * 12345)
        app.stage(*sorted(samples.iterdir()))
        (samples / "gone.docx").unlink()
        atspi.find(accessible, None, "sunset.png", timeout=10)
        time.sleep(1.5)  # thumbnails arrive from the daemon
        shoot(desktop, panel, "panel-files-grid")
        for name, shot in (("sunset.png", "preview-image"), ("report.pdf", "preview-document")):
            x11.click(desktop, *atspi.centre(atspi.find(accessible, None, name)))
            window = x11.find_window(desktop, f"^{name}$")
            time.sleep(1)  # a new window: its first frame and the image
            shoot(desktop, window, shot)
            atspi.press(atspi.find(atspi.find(accessible, "frame", name), "push button", "Close preview"))
            x11.wait_until(lambda: name not in x11.visible_windows(desktop).values(), 5, what="the preview to close")
        atspi.press(atspi.find(accessible, "push button", "Show as list"))
        shoot(desktop, panel, "panel-files-list")
        atspi.press(atspi.find(accessible, "push button", "Select"))
        atspi.press(atspi.find(atspi.find(accessible, None, "notes.txt"), None, "Selected"))
        shoot(desktop, panel, "panel-files-selecting")
        atspi.press(atspi.find(accessible, "push button", "Done"))
        (samples / "damaged.webp").write_bytes(b"RIFF\x10\x00\x00\x00WEBPnot really")
        app.stage(samples / "damaged.webp")
        x11.click(desktop, *atspi.centre(atspi.find(accessible, None, "damaged.webp", timeout=10)))
        window = x11.find_window(desktop, "^damaged.webp$")
        time.sleep(1)
        shoot(desktop, window, "preview-unavailable")
        atspi.press(atspi.find(atspi.find(accessible, "frame", "damaged.webp"), "push button", "Close preview"))
        atspi.press(atspi.find(accessible, "page tab", "Clipboard"))
        shoot(desktop, panel, "panel-clipboard-empty")
        app.set_slots(SAMPLE_SLOTS)
        atspi.find(accessible, "label", "Remember the milk", timeout=10)
        shoot(desktop, panel, "panel-clipboard")
        subprocess.run(["xdotool", "windowsize", str(panel), "420", "720"], env=desktop.env, check=True, timeout=10)
        atspi.press(atspi.find(atspi.find(accessible, None, "Slot 4"), "push button", "Expand"))
        atspi.press(atspi.find(atspi.find(accessible, None, "Slot 3"), "push button", "Reveal content"))
        shoot(desktop, panel, "panel-clipboard-expanded-revealed")
        atspi.press(atspi.find(atspi.find(accessible, None, "Slot 8"), "push button", "Edit"))
        shoot(desktop, panel, "panel-clipboard-editing")
        atspi.press(atspi.find(accessible, "push button", "Preferences (Ctrl+,)"))
        settings = x11.find_window(desktop, "^Corvelle Settings$")
        shoot(desktop, settings, "settings")
        shoot_folder_chooser(desktop, accessible)
        other = OtherProgram(desktop, "n")
        paste_row = atspi.find(accessible, None, "Paste from Slot")
        atspi.press(atspi.find(paste_row, "push button", "Super + V, then 1-9"))
        atspi.find(paste_row, "push button", "Press a shortcut...")
        x11.key(desktop, "super+n")
        atspi.find(paste_row, "label", "Taken by another program")
        shoot(desktop, settings, "settings-shortcut-taken")
        other.close()
        shoot_slot_chooser(desktop, accessible, settings)
        x11.click_tray_icon(desktop, button=3)
        time.sleep(0.5)
        desktop.screenshot(OUT / "desktop-tray-menu.png")
        print(OUT / "desktop-tray-menu.png")
        subprocess.run(["xdotool", "key", "Escape"], env=desktop.env, timeout=10)
        shoot_pending_screenshot(desktop, app, accessible, panel)
        # On the application's port: the doctor then knows the chords are its.
        write_doctor("doctor-x11.txt", env={**desktop.env, **app.env})
    # A desktop of its own, and so a process of its own (one accessibility
    # bus per process).
    subprocess.run([sys.executable, "-B", __file__, "update-available"], check=True, timeout=300)
    subprocess.run([sys.executable, "-B", __file__, "sway"], check=True, timeout=300)
    subprocess.run([sys.executable, "-B", __file__, "kwin"], check=True, timeout=300)
    subprocess.run([sys.executable, "-B", __file__, "gnome"], check=True, timeout=300)
    write_doctor("doctor-no-display.txt",
                 env={"PATH": "/usr/bin:/bin", "HOME": str(OUT), "DBUS_SESSION_BUS_ADDRESS": "disabled:"})


def write_doctor(name, env=None, session=None):
    """What `corvelle doctor` says in that session (a sway session's, or one
    of these variables), and its exit status."""
    doctor = [str(BUILD / "bin" / "corvelle"), "doctor"]
    if session:
        done = session.run_as_user(doctor, env=env, timeout=30)
    else:
        done = subprocess.run(doctor, env=env, capture_output=True, text=True, timeout=30)
    (OUT / name).write_text(done.stdout + f"(exit status {done.returncode})\n")
    print(OUT / name)


def shoot_sway():
    """The panel and the slot chooser on a headless sway, with the doctor's
    lines there."""
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "wayland"))
    from test_sway_app import App, SUPER_V, chooser, wait_until
    from sway_session import SwaySession

    with SwaySession() as session:
        app = App(session, settings="pasteWithChooser=true").start()
        try:
            app.cli("slot", "1", "--set", "git rebase -i HEAD~3")
            app.cli("slot", "3", "--set", "sk-live-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c")
            app.cli("slot", "8", "--set", "Remember the milk")
            time.sleep(0.5)
            sway_shot(session, "sway-panel-over-target.png")
            app.press(*SUPER_V)
            wait_until(lambda: chooser(session) is not None and chooser(session)["focused"], 10, "the chooser")
            time.sleep(0.5)
            sway_shot(session, "sway-slot-chooser.png")
            app.press("-k", "Escape")
            write_doctor("doctor-sway.txt", env=app.env, session=session)
        finally:
            app.stop()


def doctor_on_kwin():
    """The doctor's lines on a headless KWin, with Corvelle running there."""
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "wayland"))
    from app_under_test import App
    from kwin_session import KwinSession

    with KwinSession(keys_tool=str(BUILD / "bin" / "kwin_keys")) as session:
        app = App(session).start()
        try:
            write_doctor("doctor-kwin.txt", env=app.env, session=session)
        finally:
            app.stop()


def shoot_gnome():
    """Settings offering to set the chords up in GNOME's keyboard settings,
    and the doctor's lines, against the GNOME session tests' stand-ins."""
    from test_gnome_session import GnomeCorvelle, GnomeSession

    with Desktop(tray=False, notifications=True) as desktop:
        atspi.connect(desktop)
        GnomeSession(desktop)
        app = GnomeCorvelle(desktop).start()
        accessible = app.wait_connected()
        write_doctor("doctor-gnome.txt", env={**desktop.env, **app.env})
        atspi.press(atspi.find(accessible, "push button", "Preferences (Ctrl+,)"))
        settings = x11.find_window(desktop, "^Corvelle Settings$")
        atspi.find(accessible, "push button", "Set up GNOME shortcuts", timeout=10)
        shoot(desktop, settings, "settings-gnome-setup")


def sway_shot(session, name):
    path = OUT / name
    shot = Path(session.env["HOME"]) / name
    session.run_as_user(["grim", str(shot)], check=True)
    path.write_bytes(shot.read_bytes())
    print(path)


def shoot_slot_chooser(desktop, accessible, settings):
    """The chooser the paste chord opens once the settings ask for it."""
    atspi.press(atspi.find(accessible, "check box", "Choose the slot in a window"))
    shoot(desktop, settings, "settings-chooser-on")
    x11.close_window(desktop, settings)
    # Off the chooser: a row under the pointer would show as highlighted.
    subprocess.run(["xdotool", "mousemove", "0", "0"], env=desktop.env, check=True, timeout=10)
    x11.key(desktop, "super+v")
    chooser = x11.find_window(desktop, "^Choose a Slot$", 5)
    shoot(desktop, chooser, "slot-chooser")
    x11.key(desktop, "Escape")


def shoot_folder_chooser(desktop, accessible):
    """The folder chooser the settings open, over a home folder of a few
    folders with one picked, and then refusing a file."""
    home = desktop.root / "home"
    for name in ("Documents", "Downloads", "Music", "Pictures", "Projects 2026", "Videos"):
        (home / name).mkdir(exist_ok=True)
    (home / "notes.txt").write_text("notes")
    settings = atspi.find(accessible, "frame", "Corvelle Settings")
    atspi.press(atspi.find(settings, "push button", "Choose Folder..."))
    window = x11.find_window(desktop, "^Select your screenshot folder", 5)
    chooser = atspi.find(accessible, "frame", "Select your screenshot folder to grant Corvelle access")
    field = atspi.find(chooser, "text", "Folder Path")

    def enter_path(path):
        fx, fy, fw, fh = atspi.extents(field)
        x11.click(desktop, fx + 10, fy + fh // 2)
        x11.key(desktop, "ctrl+a")
        x11.type_text(desktop, path)
        x11.wait_until(lambda: atspi.text_of(field) == path, 5, what="the path to be typed")

    enter_path(str(home))
    x11.key(desktop, "Return")
    x11.click(desktop, *atspi.centre(atspi.find(chooser, "list item", "Pictures")))
    x11.wait_until(lambda: atspi.text_of(field) == str(home / "Pictures"), 5, what="the folder to be picked")
    subprocess.run(["xdotool", "mousemove", "0", "0"], env=desktop.env, check=True, timeout=10)
    shoot(desktop, window, "folder-chooser")
    enter_path(str(home / "notes.txt"))
    atspi.press(atspi.find(chooser, "push button", "Choose"))
    atspi.find(chooser, "label", "That path is a file, not a folder.")
    shoot(desktop, window, "folder-chooser-error")
    atspi.press(atspi.find(chooser, "push button", "Cancel"))
    x11.wait_until(lambda: not any(t.startswith("Select your screenshot folder")
                                   for t in x11.visible_windows(desktop).values()), 5, what="the chooser to close")


def shoot_pending_screenshot(desktop, app, accessible, panel):
    """A screenshot still being written: its placeholder first in grid and list."""
    name = "Screenshot from 2026-01-02 10-20-30.png"
    path = desktop.root / "home/Pictures/Screenshots" / name

    def write_slowly():
        with open(path, "wb") as out:
            for _ in range(20):
                out.write(b"x" * 1000)
                out.flush()
                time.sleep(0.3)

    atspi.press(atspi.find(accessible, "page tab", "Files"))
    writer = threading.Thread(target=write_slowly)
    writer.start()
    try:
        atspi.find(accessible, None, name, timeout=5)
        shoot(desktop, panel, "panel-files-pending-grid")
        atspi.press(atspi.find(accessible, "push button", "Show as list"))
        shoot(desktop, panel, "panel-files-pending-list")
    finally:
        writer.join()


def shoot_update_available():
    """The files tab's update button and the settings' badge, from a feed
    that offers a newer version."""
    feed = Feed("99.0.0")
    try:
        with Desktop(tray=True) as desktop:
            atspi.connect(desktop)
            write_config(desktop, updateFeedURL=feed.url)
            app = Corvelle(desktop).start()
            accessible = app.wait_connected()
            atspi.find(accessible, "push button", "Update to v99.0.0", timeout=15)
            shoot(desktop, app.panel(), "panel-files-update-available")
            atspi.press(atspi.find(accessible, "push button", "Preferences (Ctrl+,)"))
            shoot(desktop, x11.find_window(desktop, "^Corvelle Settings$"), "settings-update-available")
            # The dialogs of a check the user asked for: a release with its
            # notes, and a failure whose reason is long enough to wrap.
            settings = atspi.find(accessible, "frame", "Corvelle Settings")
            feed.notes = "<h2>What's new</h2><p>Faster paste, and a folder chooser of its own.</p>"
            atspi.press(atspi.find(settings, "push button", "Check Now"))
            dialog = x11.find_window(desktop, "^Check for Updates$")
            atspi.find(accessible, "push button", "Download", timeout=5)
            shoot(desktop, dialog, "message-update-available")
            atspi.press(atspi.find(accessible, "push button", "OK"))
            x11.wait_until(lambda: "Check for Updates" not in x11.visible_windows(desktop).values(), 5,
                           what="the dialog to close")
            feed.failure = "Service Unavailable: the release server is down for maintenance until tomorrow"
            atspi.press(atspi.find(settings, "push button", "Check Now"))
            dialog = x11.find_window(desktop, "^Check for Updates$")
            shoot(desktop, dialog, "message-check-failed")
            atspi.press(atspi.find(accessible, "push button", "OK"))
            x11.wait_until(lambda: "Check for Updates" not in x11.visible_windows(desktop).values(), 5,
                           what="the dialog to close")
            feed.failure = None
            feed.version = "0.1.0"  # this build's own
            atspi.press(atspi.find(settings, "push button", "Check Now"))
            dialog = x11.find_window(desktop, "^Check for Updates$")
            atspi.find(accessible, "label", "Corvelle is up to date", timeout=5)
            shoot(desktop, dialog, "message-up-to-date")
            atspi.press(atspi.find(accessible, "push button", "OK"))
    finally:
        feed.close()


if __name__ == "__main__":
    if sys.argv[1:] == ["update-available"]:
        sys.exit(shoot_update_available())
    if sys.argv[1:] == ["kwin"]:
        sys.exit(doctor_on_kwin())
    if sys.argv[1:] == ["gnome"]:
        sys.exit(shoot_gnome())
    sys.exit(shoot_sway() if sys.argv[1:] == ["sway"] else main())
