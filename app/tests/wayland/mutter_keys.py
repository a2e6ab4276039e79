#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The user's keyboard on a headless GNOME Shell: keys sent through Mutter's
own RemoteDesktop service, which GNOME handles as a real keyboard's (the
shell's bindings, GNOME's custom keybindings, focused X11 and Wayland
clients all see them). Run inside the session, as its user.

Mutter ends the remote session with the caller's bus connection, so this
process lives as long as the test: it prints "ready" once the seat has a
keyboard, then reads one line per key event from stdin,

    down CODE | up CODE | wait MS

(CODE: an evdev key code), and prints "done" after each empty line.
"""

import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION_INTERFACE = "org.gnome.Mutter.RemoteDesktop.Session"
LEFT_SHIFT = 42
CALL_TIMEOUT_MS = 5000


def call(bus, path, interface, method, args=None):
    return bus.call_sync(BUS_NAME, path, interface, method, args, None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS,
                         None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    session = call(bus, "/org/gnome/Mutter/RemoteDesktop", BUS_NAME, "CreateSession").unpack()[0]
    call(bus, session, SESSION_INTERFACE, "Start")

    def key(code, pressed):
        call(bus, session, SESSION_INTERFACE, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (code, pressed)))

    # The headless seat has no keyboard until the first key arrives.
    key(LEFT_SHIFT, True)
    key(LEFT_SHIFT, False)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            print("done", flush=True)
        elif words[0] in ("down", "up"):
            key(int(words[1]), words[0] == "down")
        elif words[0] == "wait":
            time.sleep(int(words[1]) / 1000)
        else:
            print(f"unknown step: {line.strip()}", file=sys.stderr, flush=True)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
