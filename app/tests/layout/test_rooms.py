# SPDX-License-Identifier: MIT
"""The application's rooms and the one direction their includes may point.

Each source file belongs to the room of its folder. A room may include its
own headers and those of rooms below it in ROOMS; the desktops' back-ends
never include one another. The build's library targets follow the same
order, but one QML module holds the shell and the view models, so the
compiler alone would not notice an include that points up."""

import pathlib
import re

import pytest

APP = pathlib.Path(__file__).resolve().parents[2]

PLATFORM = "services/platform"
INTERFACES = f"{PLATFORM} (interfaces)"
PROBE = f"{PLATFORM} (probe)"
PROBE_FILES = {"platform_backends", "session_facts"}

# Lowest first. The capability interfaces sit below every back-end; the
# probe that picks the back-ends above them all.
ROOMS = [
    "protocol",
    "services/application",
    "services/keys",
    INTERFACES,
    f"{PLATFORM}/shared",
    f"{PLATFORM}/wayland",
    f"{PLATFORM}/x11",
    f"{PLATFORM}/sway",
    f"{PLATFORM}/kde",
    f"{PLATFORM}/gnome",
    f"{PLATFORM}/portal",
    f"{PLATFORM}/glibc",
    PROBE,
    "services/daemon_link",
    "services/clipboard",
    "services/files",
    "services/screenshots",
    "services/shortcuts",
    "viewmodels",
    "shell",
]
DESKTOPS = {f"{PLATFORM}/{d}" for d in ("x11", "sway", "kde", "gnome", "portal", "glibc")}
# The desktops that speak Wayland themselves, through the shared code.
ON_WAYLAND = {f"{PLATFORM}/{d}" for d in ("sway", "kde", "portal")}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(relative):
    """The room of a path relative to app/, or None outside the rooms."""
    path = pathlib.PurePosixPath(relative)
    folder = str(path.parent)
    if folder == PLATFORM:
        return PROBE if path.stem in PROBE_FILES else INTERFACES
    for room in sorted(ROOMS, key=len, reverse=True):
        if folder == room or folder.startswith(room + "/"):
            return room
    return None


def sources():
    for path in sorted(APP.rglob("*")):
        relative = path.relative_to(APP).as_posix()
        if path.suffix in (".cpp", ".h") and not relative.startswith("tests/"):
            yield relative


def wrong_turns(relative, text):
    here = room_of(relative)
    for included in INCLUDE.findall(text):
        there = room_of(included)
        if here is None or there is None or there == here:
            continue
        if here in DESKTOPS and there in DESKTOPS:
            yield f"{relative} includes {included}: one desktop's back-end uses another's"
        elif there == f"{PLATFORM}/wayland" and here in DESKTOPS and here not in ON_WAYLAND:
            yield f"{relative} includes {included}: Wayland code in a desktop that does not speak it"
        elif ROOMS.index(there) > ROOMS.index(here):
            yield f"{relative} includes {included}: {here} reaches up into {there}"


def test_every_source_is_in_a_room():
    assert [s for s in sources() if room_of(s) is None] == []


def test_no_file_but_the_interfaces_and_the_probe_at_the_top_of_platform():
    top = [p.name for p in (APP / PLATFORM).iterdir() if p.is_file() and p.suffix in (".cpp", ".h")]
    assert [n for n in top if pathlib.Path(n).stem not in PROBE_FILES and n.endswith(".cpp")] == []


def test_includes_point_down():
    found = [turn for s in sources() for turn in wrong_turns(s, (APP / s).read_text(encoding="utf-8"))]
    assert found == []


@pytest.mark.parametrize("relative, text, complaint", [
    ("viewmodels/a.cpp", '#include "shell/b.h"', "reaches up"),
    (f"{PLATFORM}/x11/a.cpp", f'#include "{PLATFORM}/sway/b.h"', "another's"),
    (f"{PLATFORM}/x11/a.cpp", f'#include "{PLATFORM}/wayland/b.h"', "does not speak it"),
    (f"{PLATFORM}/x11/a.cpp", f'#include "{PLATFORM}/platform_backends.h"', "reaches up"),
    ("services/clipboard/a.cpp", '#include "services/shortcuts/b.h"', "reaches up"),
])
def test_a_wrong_turn_is_seen(relative, text, complaint):
    # The check itself: each kind of include it exists to refuse.
    turns = list(wrong_turns(relative, text))
    assert len(turns) == 1 and complaint in turns[0]


@pytest.mark.parametrize("relative, text", [
    (f"{PLATFORM}/sway/a.cpp", f'#include "{PLATFORM}/wayland/b.h"'),
    (f"{PLATFORM}/kde/a.cpp", f'#include "{PLATFORM}/global_keyboard.h"'),
    ("shell/a.cpp", '#include "viewmodels/b.h"'),
])
def test_a_downward_include_passes(relative, text):
    assert list(wrong_turns(relative, text)) == []
