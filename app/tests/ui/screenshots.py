#!/usr/bin/python3
"""Writes a PNG of each view, as a person sees it, into <build>/screenshots:
the panel on both tabs and the settings window, on a private desktop."""

import subprocess
import sys
import time
from pathlib import Path

import atspi
import x11
from corvelle_app import BUILD, Corvelle
from desktop import Desktop

OUT = BUILD / "screenshots"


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
        shoot(desktop, panel, "panel-files")
        atspi.press(atspi.find(accessible, "page tab", "Clipboard"))
        shoot(desktop, panel, "panel-clipboard")
        atspi.press(atspi.find(accessible, "push button", "Preferences (Ctrl+,)"))
        shoot(desktop, x11.find_window(desktop, "^Corvelle Settings$"), "settings")
        x11.click_tray_icon(desktop, button=3)
        time.sleep(0.5)
        desktop.screenshot(OUT / "desktop-tray-menu.png")
        print(OUT / "desktop-tray-menu.png")


if __name__ == "__main__":
    sys.exit(main())
