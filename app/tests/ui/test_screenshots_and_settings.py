# SPDX-License-Identifier: MIT
"""Screenshot capture, the update check and the settings window of the real
corvelle: a screenshot written into the watched folder shows as a placeholder
until it is staged, and the settings window shows each section as its state
says, with the update check against a feed served by the test."""

import os
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import atspi
import x11
from corvelle_app import Corvelle

SCREENSHOT = "Screenshot from 2026-01-02 10-20-30.png"

def png(width, height):
    return subprocess.run(["convert", "-size", f"{width}x{height}", "plasma:fractal", "png:-"],
                          capture_output=True, check=True, timeout=30).stdout

def write_config(desktop, **values):
    """Settings as the application reads them, before it starts."""
    folder = desktop.root / "home/.config/Corvelle"
    folder.mkdir(parents=True, exist_ok=True)
    lines = "".join(f"{key}={value}\n" for key, value in values.items())
    (folder / "Corvelle.conf").write_text("[General]\n" + lines)

def placeholders(accessible):
    """The file items still loading: named by the screenshot, described "Loading..."."""
    return [a for a in atspi.find_all(accessible, None, SCREENSHOT, at_least=0, timeout=0)
            if a.get_description() == "Loading..."]


def shown(root):
    """(role, name) of every control on screen under root, in order."""
    found = [(atspi.role(a), atspi.name(a)) for a in atspi.find_all(root, None, at_least=0, timeout=0)
             if a is not root and "showing" in atspi.states(a)]
    # The scrolling area around the sections and its bar are no controls.
    return [(role, name) for role, name in found if role != "scroll bar" and (role, name) != ("panel", "")]


def scroll_to_the_end(app):
    """Turns the mouse wheel over the settings until their last row is on
    screen, as a person would: the sections are taller than the window, and
    Qt 6.11 reports the rows scrolled out of view as not showing."""
    x, y, w, h = x11.window_geometry(app.desktop, x11.find_window(app.desktop, "^Corvelle Settings$"))
    for _ in range(10):
        x11.click(app.desktop, x + w // 2, y + h // 2, button=5)


def open_settings(app, accessible):
    atspi.press(atspi.find(accessible, "push button", "Preferences (Ctrl+,)"))
    x11.find_window(app.desktop, "^Corvelle Settings$")
    return atspi.find(accessible, "frame", "Corvelle Settings")

class Feed:
    """A release feed on the loopback interface; `version` is what it offers."""

    def __init__(self, version):
        self.version = version
        self.notes = ""
        self.failure = None  # the reason phrase of a 404 instead of the feed
        feed = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                if feed.failure is not None:
                    self.send_response(404, feed.failure)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = (f'<rss version="2.0" xmlns:corvelle="https://corvelle.example/release"><channel>'
                        f'<item><link>https://corvelle.example/{feed.version}</link>'
                        f'<description><![CDATA[{feed.notes}]]></description>'
                        f'<enclosure url="https://corvelle.example/c.tar.gz" corvelle:version="{feed.version}" '
                        f'corvelle:build="1"/></item></channel></rss>').encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_port}/feed"

    def close(self):
        self.server.shutdown()

def test_a_new_screenshot_shows_a_placeholder_until_it_is_staged(desktop):
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    folder = desktop.root / "home/Pictures/Screenshots"
    assert f"ScreenshotWatcher: Starting to watch directory: {folder}" in app.printed()
    image = png(900, 600)
    piece = len(image) // 10 + 1

    def write_slowly():
        # As a screenshot tool writing a big image: a piece every 0.3 s.
        with open(folder / SCREENSHOT, "wb") as out:
            for start in range(0, len(image), piece):
                out.write(image[start:start + piece])
                out.flush()
                time.sleep(0.3)

    writer = threading.Thread(target=write_slowly)
    writer.start()
    try:
        x11.wait_until(lambda: placeholders(accessible), 5, what="the screenshot's placeholder")
        assert atspi.find(accessible, "label", "1 files", timeout=0)
        assert app.staged() == []
    finally:
        writer.join()
    assert (folder / SCREENSHOT).stat().st_size == len(image)
    assert atspi.find(accessible, "label", "1 files")
    x11.wait_until(lambda: app.staged() == [SCREENSHOT], 5, what="the screenshot to be staged")
    x11.wait_until(lambda: not placeholders(accessible), 5, what="the placeholder to go")
    assert atspi.find(accessible, None, SCREENSHOT)
    assert atspi.find(accessible, "label", "1 files")
    time.sleep(1.5)  # two more polls: staged once only
    assert app.staged() == [SCREENSHOT]
    assert desktop.notifications_shown() == [("Screenshot Added to Corvelle", SCREENSHOT)]
    assert not app.qml_warnings()

def test_settings_show_the_folder_and_no_update_check_without_a_feed(desktop):
    folder = desktop.root / "home/Pictures/Screenshots"
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    settings = open_settings(app, accessible)
    assert shown(settings)[:2] == [("label", "General"), ("check box", "Launch at Login")]
    # The shortcut rows come between; these sections follow them.
    scroll_to_the_end(app)
    last = ("label", "Updates come with your system's packages.")
    x11.wait_until(lambda: shown(settings)[-1:] == [last], 5, what="the last row on screen")
    rows = shown(settings)
    assert rows[rows.index(("label", "Screenshot Capture")):] == [
        ("label", "Screenshot Capture"),
        ("label", "Automatically add screenshots to Corvelle when you capture them with your screenshot tool. "
                  "Requires access to your screenshot folder."),
        ("label", "Screenshot Folder Access"),
        ("label", "Granted"),
        ("label", "Folder"),
        ("label", str(folder)),
        ("push button", "Choose Folder..."),
        ("label", "Updates"),
        ("label", "Current Version"),
        ("label", "v0.1.0 (1)"),
        ("label", "Updates come with your system's packages."),
    ]
    assert not app.qml_warnings()


def test_without_a_usable_folder_settings_offer_to_choose_one(desktop):
    write_config(desktop, screenshotFolderBookmark=str(desktop.root / "home/nowhere"))
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    x11.wait_until(lambda: "ScreenshotWatcher: No folder access permission, showing notification" in app.printed(),
                   5, what="the watcher to give up")
    settings = open_settings(app, accessible)
    rows = shown(settings)
    capture = rows.index(("label", "Screenshot Capture"))
    assert rows[capture + 2:capture + 5] == [("label", "Screenshot Folder Access"), ("push button", "Choose Folder..."),
                         ("label", "Updates")]
    assert desktop.notifications_shown() == [("Screenshot Capture Disabled",
                                       "Grant folder access in Corvelle Settings to enable screenshot capture.")]

    # The folder made while the window is closed shows once it opens again,
    (desktop.root / "home/nowhere").mkdir()
    window = x11.find_window(desktop, "^Corvelle Settings$")
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], env=desktop.env, timeout=10, check=True)
    x11.key(desktop, "Escape")
    x11.wait_until(lambda: "Corvelle Settings" not in x11.visible_windows(desktop).values(), 5,
                   what="the settings window to close")
    settings = open_settings(app, accessible)
    x11.wait_until(lambda: ("label", "Granted") in shown(settings), 5, what="the folder to be granted")
    assert ("label", str(desktop.root / "home/nowhere")) in shown(settings)
    # and is watched from then on
    (desktop.root / "home/nowhere" / SCREENSHOT).write_bytes(png(20, 20))
    x11.wait_until(lambda: app.staged() == [SCREENSHOT], 5, what="the screenshot to be staged")


def test_the_folder_chooser_refuses_a_file_and_chooses_a_typed_folder(desktop):
    write_config(desktop, screenshotFolderBookmark=str(desktop.root / "home/nowhere"))
    (desktop.root / "home/shots").mkdir()
    (desktop.root / "home/notes.txt").write_text("not a folder")
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    settings = open_settings(app, accessible)
    atspi.press(atspi.find(settings, "push button", "Choose Folder..."))
    x11.find_window(desktop, "^Select your screenshot folder")
    chooser = atspi.find(accessible, "frame", "Select your screenshot folder to grant Corvelle access")
    field = atspi.find(chooser, "text", "Folder Path")
    x11.wait_until(lambda: atspi.text_of(field).startswith("/"), 5, what="the chooser to show where it opened")

    def enter_path(path):
        fx, fy, fw, fh = atspi.extents(field)
        x11.click(desktop, fx + 10, fy + fh // 2)
        x11.wait_until(lambda: "focused" in atspi.states(field), 5, what="the path field to take the focus")
        x11.key(desktop, "ctrl+a")
        x11.type_text(desktop, path)
        x11.wait_until(lambda: atspi.text_of(field) == path, 5, what="the path to be typed")

    # Enter opens the folder typed: its folders are listed, not its files.
    enter_path(str(desktop.root / "home"))
    x11.key(desktop, "Return")
    atspi.find(chooser, "list item", "shots")
    assert atspi.find_all(chooser, "list item", "notes.txt", at_least=0, timeout=0) == []
    atspi.press(atspi.find(chooser, "push button", "Parent Folder"))
    x11.wait_until(lambda: atspi.text_of(field) == str(desktop.root), 5, what="the chooser to go up")

    enter_path(str(desktop.root / "home/notes.txt"))
    atspi.press(atspi.find(chooser, "push button", "Choose"))
    atspi.find(chooser, "label", "That path is a file, not a folder.")
    assert "Select your screenshot folder to grant Corvelle access" in x11.visible_windows(desktop).values()

    enter_path(str(desktop.root / "home/shots"))
    atspi.press(atspi.find(chooser, "push button", "Choose"))
    x11.wait_until(lambda: not any(t.startswith("Select your screenshot folder")
                                   for t in x11.visible_windows(desktop).values()), 5, what="the chooser to close")
    x11.wait_until(lambda: ("label", str(desktop.root / "home/shots")) in shown(settings), 5,
                   what="the chosen folder in the settings")
    assert ("label", "Granted") in shown(settings)
    assert not app.qml_warnings()


def test_check_now_finds_an_update_and_the_files_tab_offers_it(desktop):
    feed = Feed("0.0.1")
    try:
        write_config(desktop, updateFeedURL=feed.url)
        app = Corvelle(desktop).start()
        accessible = app.wait_connected()
        settings = open_settings(app, accessible)
        scroll_to_the_end(app)
        x11.wait_until(lambda: shown(settings)[-3:] == [("label", "v0.1.0 (1)"), ("label", "Check for Updates"),
                                                        ("push button", "Check Now")], 5, what="the last rows on screen")
        atspi.press(atspi.find(settings, "push button", "Check Now"))
        atspi.find(accessible, "label", "Corvelle is up to date", timeout=10)
        atspi.press(atspi.find(accessible, "push button", "OK"))
        atspi.absent(accessible, "label", "Corvelle is up to date")

        feed.version = "99.0.0"
        atspi.press(atspi.find(settings, "push button", "Check Now"))
        x11.wait_until(lambda: shown(settings)[-3:] == [("label", "Check for Updates"),
                                                        ("label", "v99.0.0 available"), ("push button", "Update")],
                       10, what="the update badge")
        update = [a for a in atspi.find_all(accessible, "push button", "Update to v99.0.0", timeout=5)
                  if "showing" in atspi.states(a)]
        assert update
        assert not app.qml_warnings()
    finally:
        feed.close()


def stacking(desktop):
    """The client windows from bottom to top, as the window manager stacks them."""
    ids = x11.xprop(desktop, "-root", "_NET_CLIENT_LIST_STACKING").split("#", 1)[1]
    return [int(w, 16) for w in ids.split(",")]


def test_update_dialogs_show_the_servers_words_as_text_over_the_panel(desktop, tmp_path):
    big = tmp_path / "big.png"
    subprocess.run(["convert", "-size", "2500x2500", "xc:red", str(big)], check=True, timeout=30)
    feed = Feed("99.0.0")
    feed.failure = f'<img src="{big}"><a href="file:///etc/passwd">Not Found</a>'
    try:
        write_config(desktop, updateFeedURL=feed.url)
        app = Corvelle(desktop).start()
        accessible = app.wait_connected()
        panel = app.panel()
        settings = open_settings(app, accessible)

        atspi.press(atspi.find(settings, "push button", "Check Now"))
        dialog = x11.find_window(desktop, "^Check for Updates$")
        reason = atspi.find(accessible, "label", f"The update check failed: Error transferring {feed.url} - "
                                                 "server replied: Not Found")
        # The image was not loaded: the dialog fits on the screen, and its
        # text and button fit in the dialog as the window manager sized it.
        x, y, w, h = x11.window_geometry(desktop, dialog)
        assert 0 <= x and 0 <= y and x + w <= 1280 and y + h <= 800 and w < 1000 and h < 400
        for part in (reason, atspi.find(accessible, "push button", "OK")):
            px, py, pw, ph = atspi.extents(part)
            assert x <= px and px + pw <= x + w and y <= py and py + ph <= y + h, (atspi.extents(part), (x, y, w, h))
        stack = stacking(desktop)
        assert stack.index(dialog) > stack.index(panel), "the dialog opens over the panel"
        atspi.press(atspi.find(accessible, "push button", "OK"))
        atspi.absent(accessible, "push button", "OK")

        feed.failure = None
        feed.notes = "<h2>What&#39;s new</h2><p>Faster <b>paste</b> &amp; <a href='file:///etc'>more</a></p>"
        atspi.press(atspi.find(settings, "push button", "Check Now"))
        atspi.find(accessible, "label", "Corvelle 99.0.0 is available; you have 0.1.0.\n\n"
                                        "What's new\nFaster paste & more", timeout=10)
        assert atspi.find(accessible, "push button", "Download")
        assert not app.qml_warnings()
    finally:
        feed.close()


def test_a_burst_of_screenshots_leaves_the_panel_answering(desktop):
    app = Corvelle(desktop).start()
    accessible = app.wait_connected()
    folder = desktop.root / "home/Pictures/Screenshots"
    files_tab = atspi.find(accessible, "page tab", "Files")
    clipboard_tab = atspi.find(accessible, "page tab", "Clipboard")
    # Made beside the folder, then moved in all at once, as a sync tool would.
    arriving = desktop.root / "arriving"
    arriving.mkdir()
    image = png(8, 8)
    names = [f"Screenshot from 2026-01-{1 + n // 3600:02d} 10-{n // 60 % 60:02d}-{n % 60:02d}.png"
             for n in range(3000)]
    for name in names:
        (arriving / name).write_bytes(image)
    for name in names:
        (arriving / name).rename(folder / name)

    # A person clicking the tabs meanwhile: each click is answered at once.
    def click(tab):
        start = time.monotonic()
        atspi.press(tab)  # answered by the program's main thread
        return time.monotonic() - start

    # The sanitizers make every step of the program several times slower.
    limit = 3.0 if os.environ.get("CORVELLE_SANITIZED") == "1" else 1.0
    slowest = 0.0
    deadline = time.monotonic() + 8
    while time.monotonic() < deadline:
        slowest = max(slowest, click(clipboard_tab))
        time.sleep(0.2)
        slowest = max(slowest, click(files_tab))
        time.sleep(0.2)
    assert slowest < limit, f"a click took {slowest:.1f} s to answer"
    click(clipboard_tab)
    assert atspi.find(accessible, None, "Slot 1", timeout=10), "the clicks were acted on"
    x11.wait_until(lambda: len(app.staged()) >= 50, 30, what="the burst to be staged")
    # Not by a click on the panel: under the click there is now a file to open.
    app.proc.terminate()
    assert app.proc.wait(10) == 0
