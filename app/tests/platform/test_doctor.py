# SPDX-License-Identifier: MIT
"""`corvelle doctor` in an X11 session and in a session with no display.

(Its lines on sway are tested with the other sway cases, in
../wayland/test_sway_app.py.)"""

import os
import subprocess
import tempfile

import pytest

BUILD = os.environ["CORVELLE_BUILD"]
CORVELLE = os.path.join(BUILD, "bin", "corvelle")


@pytest.fixture
def home():
    with tempfile.TemporaryDirectory() as folder:
        runtime = os.path.join(folder, "run")
        os.mkdir(runtime, 0o700)
        yield {
            "PATH": "/usr/bin:/bin",
            "HOME": folder,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        }


@pytest.fixture
def xvfb():
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp"], pass_fds=[write],
                              stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        display = ":" + pipe.readline().strip()
    yield display
    server.terminate()
    server.wait(10)


def doctor(env):
    done = subprocess.run([CORVELLE, "doctor"], env=env, capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout.splitlines()


def test_x11_session_works(home, xvfb):
    status, lines = doctor({**home, "DISPLAY": xvfb})
    assert lines[:5] == [
        "Session: X11",
        "Shortcuts: X11 key grabs",
        "Typing: XTest",
        "Clipboard: X11 selections",
        "Panel: window manager hints",
    ]
    assert lines[5].startswith("Tray: ")
    assert status == 0


def test_chord_held_by_another_program(home, xvfb):
    """Another client holds Super+V: the doctor names it and the fix."""
    holder = subprocess.Popen(["/usr/bin/python3", "-c", GRAB_SUPER_V], env={**home, "DISPLAY": xvfb},
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "grabbed"
        status, lines = doctor({**home, "DISPLAY": xvfb})
    finally:
        holder.kill()
        holder.wait()
    assert "Shortcuts: unavailable: Super + V is taken by another program. "\
           "Fix: choose other keys in Settings > Global Shortcuts" in lines
    assert status == 1


def test_no_display(home):
    status, lines = doctor(home)
    fix = ". Fix: start Corvelle inside your graphical session"
    reason = "unavailable: no display: neither WAYLAND_DISPLAY nor DISPLAY leads to one"
    assert lines[0] == "Session: no graphical session"
    for name in ("Shortcuts", "Typing", "Clipboard", "Panel", "Tray"):
        assert f"{name}: {reason}{fix}" in lines
    assert status == 1


# Grabs Super+V (with and without Num Lock) through Xlib, as another
# program would, and holds it until killed.
GRAB_SUPER_V = r"""
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
key = x.XKeysymToKeycode(d, ord("v"))
for extra in (0, 0x10, 0x02, 0x12):
    x.XGrabKey(d, key, 0x40 | extra, root, 1, 1, 1)
x.XSync(d, 0)
print("grabbed", flush=True)
time.sleep(600)
"""
