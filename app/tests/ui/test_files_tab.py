# SPDX-License-Identifier: MIT
"""The files tab of the real corvelle: files dropped from another program
over real XDND, selection and deletion, Clear All, the missing-file mark."""

import subprocess
import time

import atspi
import x11
from corvelle_app import BUILD, Corvelle

DND_SOURCE = BUILD / "bin" / "dnd_source"


def open_files_tab(desktop):
    app = Corvelle(desktop).start()
    return app, app.wait_connected()


def sample_files(folder, *names):
    """Small files named `names` in `folder`, each holding its own name."""
    paths = []
    for name in names:
        (folder / name).write_text(name)
        paths.append(folder / name)
    return paths


def drag(desktop, start, end):
    """A person's drag: press, move in steps, release."""
    env = desktop.env
    subprocess.run(["xdotool", "mousemove", str(start[0]), str(start[1]), "mousedown", "1"], env=env, check=True, timeout=10)
    for step in range(1, 11):
        x = start[0] + (end[0] - start[0]) * step // 10
        y = start[1] + (end[1] - start[1]) * step // 10
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=env, check=True, timeout=10)
        time.sleep(0.05)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mouseup", "1"], env=env, check=True, timeout=10)


def shown_order(accessible, names):
    """The names in the order the grid shows them, row by row."""
    places = {name: atspi.centre(atspi.find(accessible, None, name)) for name in names}
    return sorted(names, key=lambda name: (places[name][1], places[name][0]))


def test_files_dropped_from_another_program_are_staged(desktop, tmp_path):
    app, accessible = open_files_tab(desktop)
    paths = sample_files(tmp_path, "first.txt", "second.txt")
    source = desktop.spawn([str(DND_SOURCE), *map(str, paths)], name="dnd-source")
    source_win = x11.find_window(desktop, "^dnd source$")
    sx, sy, sw, sh = x11.window_geometry(desktop, source_win)
    px, py, pw, ph = x11.window_geometry(desktop, app.panel())
    drag(desktop, (sx + sw // 2, sy + sh // 2), (px + pw // 2, py + ph // 4))
    x11.wait_until(lambda: app.staged() == ["first.txt", "second.txt"], 10, what="the dropped files to be staged")
    assert atspi.find(accessible, None, "first.txt")
    assert atspi.find(accessible, "label", "2 files")
    assert not app.qml_warnings()


def test_a_picture_dragged_with_only_web_links_is_staged_from_its_image(desktop, tmp_path):
    # As a browser drags a picture out: its web address and its pixels.
    app, accessible = open_files_tab(desktop)
    subprocess.run(["convert", "-size", "30x20", "xc:teal", str(tmp_path / "picture.png")], check=True, timeout=30)
    desktop.spawn([str(DND_SOURCE), "--link", "https://example.com/picture.png", "--png", str(tmp_path / "picture.png")],
                  name="dnd-source")
    sx, sy, sw, sh = x11.window_geometry(desktop, x11.find_window(desktop, "^dnd source$"))
    px, py, pw, ph = x11.window_geometry(desktop, app.panel())
    drag(desktop, (sx + sw // 2, sy + sh // 2), (px + pw // 2, py + ph // 4))
    x11.wait_until(lambda: len(app.staged()) == 1, 10, what="the dropped picture to be staged")
    assert app.staged()[0].startswith("Pasted Image ")
    assert not app.qml_warnings()


def test_select_delete_clear_all_and_the_missing_mark(desktop, tmp_path):
    app, accessible = open_files_tab(desktop)
    app.stage(*sample_files(tmp_path, "keep.txt", "drop-me.pdf", "vanishing.txt"))
    atspi.find(accessible, None, "vanishing.txt", timeout=10)

    (tmp_path / "vanishing.txt").unlink()
    vanishing = atspi.find(accessible, None, "vanishing.txt")
    x11.wait_until(lambda: vanishing.get_description() == f"File missing: {tmp_path / 'vanishing.txt'}", 5,
                   what="the missing-file mark")
    assert atspi.find(accessible, None, "keep.txt").get_description() == str(tmp_path / "keep.txt")

    atspi.press(atspi.find(accessible, "push button", "Select"))
    atspi.press(atspi.find(atspi.find(accessible, None, "drop-me.pdf"), None, "Selected"))
    assert atspi.find(accessible, "label", "1 selected")
    atspi.press(atspi.find(accessible, "push button", "Delete Selected"))
    x11.wait_until(lambda: app.staged() == ["keep.txt", "vanishing.txt"], 10, what="the selected file to go")
    assert atspi.find(accessible, "label", "2 files")

    atspi.press(atspi.find(accessible, "push button", "Show as list"))
    assert atspi.find(accessible, "push button", "Show as grid")
    atspi.press(atspi.find(accessible, "push button", "Clear All"))
    x11.wait_until(lambda: app.staged() == [], 10, what="Clear All to empty the shelf")
    assert atspi.find(accessible, "label", "No files staged")
    assert not app.qml_warnings()


def test_files_dragged_out_reach_another_program(desktop, tmp_path):
    app, accessible = open_files_tab(desktop)
    app.stage(*sample_files(tmp_path, "one.txt", "two.txt", "three.txt"))
    target = desktop.spawn([str(BUILD / "bin" / "dnd_target")], name="dnd-target")
    tx, ty, tw, th = x11.window_geometry(desktop, x11.find_window(desktop, "^dnd target$"))
    panel = app.panel()

    def dropped():
        return [line[4:] for line in desktop.printed(target).splitlines() if line.startswith("url ")]

    def drag_item(name):
        x, y = atspi.centre(atspi.find(accessible, None, name, timeout=10))
        drag(desktop, (x, y), (tx + tw // 2, ty + th // 2))

    # One file alone; the panel stays where it was.
    before = x11.window_geometry(desktop, panel)
    drag_item("two.txt")
    x11.wait_until(lambda: dropped() == [str(tmp_path / "two.txt")], 10, what="the target to get the file")
    assert x11.window_geometry(desktop, panel) == before

    # Dropped on the shelf's own drop zone, a shelf file is not staged again.
    drag(desktop, atspi.centre(atspi.find(accessible, None, "one.txt")), (before[0] + before[2] // 2, before[1] + 60))
    time.sleep(1)
    assert sorted(app.staged()) == ["one.txt", "three.txt", "two.txt"]

    # Two selected files, dragged by one of them, arrive together.
    atspi.press(atspi.find(accessible, "push button", "Select"))
    for name in ("one.txt", "three.txt"):
        atspi.press(atspi.find(atspi.find(accessible, None, name), None, "Selected"))
    drag_item("one.txt")
    x11.wait_until(lambda: len(dropped()) == 3, 10, what="the target to get both selected files")
    assert sorted(dropped()[1:]) == sorted([str(tmp_path / "one.txt"), str(tmp_path / "three.txt")])
    assert not app.qml_warnings()


def test_a_click_opens_one_preview_and_a_tab_switch_closes_it(desktop, tmp_path):
    app, accessible = open_files_tab(desktop)
    subprocess.run(["convert", "-size", "100x100", "xc:teal", str(tmp_path / "small.png")], check=True)
    (tmp_path / "notes.md").write_text("notes")
    app.stage(tmp_path / "small.png", tmp_path / "notes.md")

    x, y = atspi.centre(atspi.find(accessible, None, "small.png", timeout=10))
    x11.click(desktop, x, y)
    image = x11.find_window(desktop, "^small.png$")
    assert x11.window_geometry(desktop, image)[2:] == (200, 190)

    x, y = atspi.centre(atspi.find(accessible, None, "notes.md"))
    x11.click(desktop, x, y)
    document = x11.find_window(desktop, "^notes.md$")
    assert x11.window_geometry(desktop, document)[2:] == (280, 260)
    x11.wait_until(lambda: "small.png" not in x11.visible_windows(desktop).values(), 5,
                   what="the first preview to close")
    preview = atspi.find(accessible, "frame", "notes.md")
    for line in ("Name:", "Size:", "Type:", "MD"):
        assert atspi.find(preview, "label", line)
    assert atspi.find(preview, "push button", "Show in Folder")

    atspi.press(atspi.find(accessible, "page tab", "Clipboard"))
    x11.wait_until(lambda: "notes.md" not in x11.visible_windows(desktop).values(), 5,
                   what="a tab switch to close the preview")
    assert not app.qml_warnings()


def test_an_image_that_cannot_be_shown_says_so(desktop, tmp_path):
    app, accessible = open_files_tab(desktop)
    (tmp_path / "damaged.webp").write_bytes(b"RIFF\x10\x00\x00\x00WEBPnot really")
    app.stage(tmp_path / "damaged.webp")
    x11.click(desktop, *atspi.centre(atspi.find(accessible, None, "damaged.webp", timeout=10)))
    window = x11.find_window(desktop, "^damaged.webp$")
    assert x11.window_geometry(desktop, window)[2:] == (280, 260)
    assert atspi.find(atspi.find(accessible, "frame", "damaged.webp"), "label", "Preview unavailable")
    assert not app.qml_warnings()


def test_a_file_dragged_onto_another_takes_its_place(desktop, tmp_path):
    app, accessible = open_files_tab(desktop)
    names = ["a.txt", "b.txt", "c.txt"]
    app.stage(*sample_files(tmp_path, *names))
    for name in names:
        atspi.find(accessible, None, name, timeout=10)

    def shown():
        return shown_order(accessible, names)

    first, second, last = shown()
    stored = app.staged()
    # The last one dropped onto the first moves to the front; the others
    # shift back, in the daemon too.
    drag(desktop, atspi.centre(atspi.find(accessible, None, last)),
         atspi.centre(atspi.find(accessible, None, first)))
    x11.wait_until(lambda: shown() == [last, first, second], 10, what="the grid to show the new order")
    assert app.staged() != stored
    assert sorted(app.staged()) == sorted(names)
    # One move only: nothing follows the drop.
    time.sleep(0.5)
    assert shown() == [last, first, second]
    assert not app.qml_warnings()


def test_a_missing_file_cannot_be_dragged_to_a_new_place(desktop, tmp_path):
    app, accessible = open_files_tab(desktop)
    names = ["a.txt", "b.txt", "gone.txt"]
    app.stage(*sample_files(tmp_path, *names))
    for name in names:
        atspi.find(accessible, None, name, timeout=10)
    (tmp_path / "gone.txt").unlink()
    x11.wait_until(lambda: atspi.find(accessible, None, "gone.txt").get_description().startswith("File missing: "),
                   5, what="the missing-file mark")

    def shown():
        return shown_order(accessible, names)

    def drag_onto(dragged, target):
        drag(desktop, atspi.centre(atspi.find(accessible, None, dragged)),
             atspi.centre(atspi.find(accessible, None, target)))

    # The newest first.
    assert shown() == ["gone.txt", "b.txt", "a.txt"]
    stored = app.staged()
    # Alone, and as one of several selected files.
    drag_onto("gone.txt", "a.txt")
    atspi.press(atspi.find(accessible, "push button", "Select"))
    for name in ("gone.txt", "b.txt"):
        atspi.press(atspi.find(atspi.find(accessible, None, name), None, "Selected"))
    drag_onto("gone.txt", "a.txt")
    time.sleep(1)
    assert app.staged() == stored
    assert shown() == ["gone.txt", "b.txt", "a.txt"]

    # The same drag of a file that is there does move it.
    atspi.press(atspi.find(accessible, "push button", "Done"))
    drag_onto("b.txt", "a.txt")
    x11.wait_until(lambda: shown() == ["gone.txt", "a.txt", "b.txt"], 10, what="the existing file to move")
    assert not app.qml_warnings()
