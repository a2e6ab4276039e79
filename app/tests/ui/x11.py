# SPDX-License-Identifier: MIT
"""Look at and act on a Desktop's X11 screen the way a person's input would.

Every helper takes the desktop first (anything with an `env` holding DISPLAY)
and runs the X tools with a time limit: a hung X client must fail the test,
not stall the run.
"""

import ctypes
import functools
import re
import subprocess
import time

_TOOL_TIMEOUT = 10


class X11Error(RuntimeError):
    pass


def wait_until(predicate, timeout, interval=0.05, what=None):
    """Poll predicate until it returns something truthy and return that."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = predicate()
        if last:
            return last
        if time.monotonic() >= deadline:
            raise TimeoutError(f"waited {timeout} s for {what or predicate}; last saw {last!r}")
        time.sleep(interval)


def _run(desktop, argv, check=True):
    done = subprocess.run(argv, env=desktop.env, capture_output=True, text=True,
                          timeout=_TOOL_TIMEOUT)
    if check and done.returncode != 0:
        raise X11Error(f"{' '.join(argv)} exited {done.returncode}: {done.stderr.strip()}")
    return done


def xprop(desktop, *args):
    """xprop's output; empty when the window is gone."""
    return _run(desktop, ["xprop", *args], check=False).stdout


@functools.lru_cache(maxsize=1)
def _libx11():
    lib = ctypes.CDLL("libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XGetSelectionOwner.restype = ctypes.c_ulong
    lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


def selection_owner(desktop, selection):
    """The window owning an X selection (e.g. WM_S0, _NET_SYSTEM_TRAY_S0), or 0.
    No command-line tool reports this, hence libX11 directly."""
    lib = _libx11()
    dpy = lib.XOpenDisplay(desktop.env["DISPLAY"].encode())
    if not dpy:
        raise X11Error(f"cannot open display {desktop.env['DISPLAY']}")
    try:
        return lib.XGetSelectionOwner(dpy, lib.XInternAtom(dpy, selection.encode(), 0))
    finally:
        lib.XCloseDisplay(dpy)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(desktop, win):
    """Asks the window manager to close a window, as its title bar's close
    button does: openbox then sends the window WM_DELETE_WINDOW. Keys cannot
    do it while a program holds the keyboard."""
    lib = _libx11()
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    dpy = lib.XOpenDisplay(desktop.env["DISPLAY"].encode())
    if not dpy:
        raise X11Error(f"cannot open display {desktop.env['DISPLAY']}")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = win
        event.xclient.message_type = lib.XInternAtom(dpy, b"_NET_CLOSE_WINDOW", 0)
        event.xclient.format = 32
        event.xclient.data[1] = 2  # asked for by a pager: the user's own request
        substructure_redirect_and_notify = (1 << 20) | (1 << 19)
        lib.XSendEvent(dpy, lib.XDefaultRootWindow(dpy), 0, substructure_redirect_and_notify, ctypes.byref(event))
        lib.XSync(dpy, 0)
    finally:
        lib.XCloseDisplay(dpy)


def visible_windows(desktop):
    """{window id: title} of every viewable window that has a title."""
    ids = _run(desktop, ["xdotool", "search", "--onlyvisible", "--name", "."], check=False)
    found = {}
    for line in ids.stdout.split():
        name = _run(desktop, ["xdotool", "getwindowname", line], check=False).stdout.strip()
        found[int(line)] = name
    return found


def find_window(desktop, name, timeout=10):
    """The id of a viewable window whose title matches the regex `name`."""
    def search():
        done = _run(desktop, ["xdotool", "search", "--onlyvisible", "--name", name], check=False)
        ids = done.stdout.split()
        return int(ids[0]) if ids else None

    try:
        return wait_until(search, timeout, interval=0.1, what=f"a window named {name!r}")
    except TimeoutError:
        raise X11Error(f"no viewable window named {name!r} after {timeout} s; "
                       f"viewable: {visible_windows(desktop)}") from None


def _xwininfo(desktop, win):
    done = _run(desktop, ["xwininfo", "-id", str(win)], check=False)
    if done.returncode != 0:
        raise X11Error(f"window {win:#x} is gone: {done.stderr.strip()}")
    return done.stdout


def window_geometry(desktop, win):
    """(x, y, width, height) of the window's own area, in root coordinates."""
    info = _xwininfo(desktop, win)

    def field(label):
        return int(re.search(rf"{label}:\s+(-?\d+)", info).group(1))

    return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
            field("Width"), field("Height"))


def is_mapped(desktop, win):
    """Whether the window is actually on screen (it and its frame mapped).
    A frame the window manager is tearing down as the window hides makes
    xwininfo fail on the frame: that window is not on screen."""
    try:
        return "Map State: IsViewable" in _xwininfo(desktop, win)
    except X11Error:
        return False


def atoms(desktop, win, prop):
    """The atom names in an ATOM-list property; empty if it is not set."""
    out = xprop(desktop, "-id", str(win), prop)
    if "=" not in out:
        return set()
    return {a.strip() for a in out.split("=", 1)[1].split(",") if a.strip()}


def net_wm_state(desktop, win):
    return atoms(desktop, win, "_NET_WM_STATE")


def active_window(desktop):
    """The window openbox considers active (_NET_ACTIVE_WINDOW), or None."""
    done = _run(desktop, ["xdotool", "getactivewindow"], check=False)
    return int(done.stdout) if done.returncode == 0 and done.stdout.strip() else None


def key(desktop, *chords):
    """Press key chords in xdotool's spelling, e.g. key(d, "ctrl+v", "Escape").
    They go, through XTest, to whichever window has the focus (or to a
    program's global grab), exactly as a keyboard's would."""
    _run(desktop, ["xdotool", "key", "--delay", "30", *chords])


def type_text(desktop, text):
    _run(desktop, ["xdotool", "type", "--delay", "20", "--", text])


def click(desktop, x, y, button=1):
    # No --sync: it waits for the pointer to move and hangs when the pointer
    # is already there. One xdotool connection keeps move and click in order.
    _run(desktop, ["xdotool", "mousemove", str(x), str(y), "click", str(button)])


def drag(desktop, start, end, button=1, steps=10):
    """Press at start, move in small steps (drag thresholds need motion), release at end."""
    (x0, y0), (x1, y1) = start, end
    _run(desktop, ["xdotool", "mousemove", str(x0), str(y0), "mousedown", str(button)])
    for i in range(1, steps + 1):
        x = x0 + (x1 - x0) * i // steps
        y = y0 + (y1 - y0) * i // steps
        _run(desktop, ["xdotool", "mousemove", str(x), str(y)])
        time.sleep(0.02)
    _run(desktop, ["xdotool", "mouseup", str(button)])


_TREE_LINE = re.compile(
    r"^\s*(0x[0-9a-f]+) (?:\"(.*)\"|\(has no name\)): \((.*)\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+"
    r"\s+\+(-?\d+)\+(-?\d+)")


def tray_icons(desktop):
    """[(window, title, (x, y, w, h))] of the icons embedded in the X11 tray
    host's panel.

    trayer's visible window (class "trayer") holds one socket window per
    icon, and the socket holds the icon's own window: the only windows in
    that tree with a WM_CLASS of their own. stalonetray's (class
    "stalonetray") holds the icons' windows in the same way.
    """
    if desktop.tray_host is None:
        return []
    panels = _run(desktop, ["xdotool", "search", "--onlyvisible", "--class", desktop.tray_host],
                  check=False).stdout.split()
    icons = []
    for panel in panels:
        tree = _run(desktop, ["xwininfo", "-id", panel, "-tree"], check=False).stdout
        for line in tree.splitlines():
            m = _TREE_LINE.match(line)
            if m and m.group(3).strip():
                win, title = int(m.group(1), 16), m.group(2) or ""
                w, h, x, y = (int(m.group(i)) for i in (4, 5, 6, 7))
                icons.append((win, title, (x, y, w, h)))
    return icons


def tray_icon(desktop, title=None, timeout=10):
    """(window, (x, y, w, h)) of the embedded tray icon titled `title` (any if
    None). Qt titles a QSystemTrayIcon's window with the application's
    display name, else its application name."""
    def search():
        for win, got, box in tray_icons(desktop):
            if title is None or got == title:
                return win, box
        return None

    try:
        return wait_until(search, timeout, interval=0.1, what=f"tray icon {title!r}")
    except TimeoutError:
        raise X11Error(f"no tray icon {title!r} in {desktop.tray_host} after {timeout} s; "
                       f"embedded: {tray_icons(desktop)}") from None


def click_tray_icon(desktop, title=None, button=1, timeout=10):
    """Click the middle of a tray icon: button 1 reaches a QSystemTrayIcon as
    activated(Trigger), 2 as MiddleClick, 3 as Context (and opens its menu)."""
    _, (x, y, w, h) = tray_icon(desktop, title, timeout)
    click(desktop, x + w // 2, y + h // 2, button)
