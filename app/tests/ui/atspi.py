# SPDX-License-Identifier: MIT
"""Find, press and read a program's controls through AT-SPI, as a screen
reader does.

Call connect(desktop) before any lookup. libatspi connects once per process
and keeps that bus, and its table of applications, for the life of the
process (Atspi.exit() leaves stale, disposed entries behind), so a process can
look at one desktop only: conftest runs each desktop test in its own process.
"""

import os
import time
import warnings

_Atspi = None
_connected_to = None

# Lookups poll: a view appears some time after the program starts, and a
# press changes the tree only after the program's event loop has run.
_POLL = 0.1


class AccessibilityError(LookupError):
    pass


def connect(desktop):
    """Make this process's AT-SPI lookups see `desktop`. Returns the AT-SPI
    desktop (the root whose children are the accessible applications)."""
    global _Atspi, _connected_to
    # libatspi takes the bus from AT_SPI_BUS_ADDRESS before it tries the X
    # root window or the session bus; without DBUS_SESSION_BUS_ADDRESS libdbus
    # would autolaunch a bus that outlives the test. Read when it connects.
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = desktop.bus_address
    os.environ["AT_SPI_BUS_ADDRESS"] = desktop.a11y_address
    os.environ["DISPLAY"] = desktop.display
    # No cache: a test polls for a change, and a cached name or state set
    # would only be refreshed by events this process never dispatches.
    os.environ["ATSPI_NO_CACHE"] = "1"
    if _connected_to not in (None, desktop.a11y_address):
        raise AccessibilityError("this process already looked at another desktop's "
                                 "accessibility bus; run each desktop in its own process")
    if _Atspi is None:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        import pyatspi  # noqa: F401  (gives the objects pyatspi's methods too)
        _Atspi = Atspi
    _Atspi.init()
    _connected_to = desktop.a11y_address
    return _Atspi.get_desktop(0)


def _require_connected():
    if _Atspi is None:
        raise AccessibilityError("atspi.connect(desktop) was not called")


def role(acc):
    """The role's name as the tests spell it, the names Qt 6.4 gives. AT-SPI
    2.50 and later, and Qt 6.8 with them, call a push button "button"; Qt 6.4
    gives a heading the role of a label, Qt 6.8 its own."""
    found = acc.get_role()
    if found == _Atspi.Role.PUSH_BUTTON:
        return "push button"
    if found == _Atspi.Role.HEADING:
        return "label"
    return acc.get_role_name()


def name(acc):
    return acc.get_name() or ""


def children(acc):
    try:
        return [c for c in (acc.get_child_at_index(i) for i in range(acc.get_child_count()))
                if c is not None]
    except Exception:  # the object went away while we walked it
        return []


def _walk(root):
    stack = [root]
    while stack:
        acc = stack.pop()
        yield acc
        stack.extend(reversed(children(acc)))


def dump(root, limit=400):
    """The tree under root as indented `role "name"` lines, for error messages."""
    lines = []

    def visit(acc, level):
        if len(lines) >= limit:
            return
        try:
            lines.append(f'{"  " * level}{role(acc)} "{name(acc)}"')
        except Exception as error:
            lines.append(f'{"  " * level}<unreadable: {error}>')
            return
        for child in children(acc):
            visit(child, level + 1)

    visit(root, 0)
    return "\n".join(lines)


def _matches(acc, want_role, want_name):
    try:
        return ((want_role is None or role(acc) == want_role)
                and (want_name is None or name(acc) == want_name))
    except Exception:
        return False


def find_app(app_name, timeout=10):
    """The accessible application named app_name, in any letter case (Qt
    names it after QCoreApplication::applicationName)."""
    _require_connected()
    deadline = time.monotonic() + timeout
    while True:
        top = _Atspi.get_desktop(0)
        for app in children(top):
            if name(app).casefold() == app_name.casefold():
                return app
        if time.monotonic() >= deadline:
            seen = [name(a) for a in children(top)]
            raise AccessibilityError(
                f"no accessible application {app_name!r} after {timeout} s; seen: {seen}")
        time.sleep(_POLL)


def find_all(root, want_role, want_name=None, at_least=1, timeout=5):
    """Every descendant of root (depth-first) with that role and, if given,
    that exact name, once there are at least `at_least` of them."""
    deadline = time.monotonic() + timeout
    while True:
        found = [a for a in _walk(root) if _matches(a, want_role, want_name)]
        if len(found) >= at_least:
            return found
        if time.monotonic() >= deadline:
            raise AccessibilityError(
                f"wanted {at_least} x {want_role} {want_name!r}, found {len(found)} "
                f"after {timeout} s under:\n{dump(root)}")
        time.sleep(_POLL)


def find(root, want_role, want_name=None, timeout=5):
    """The first descendant of root (depth-first) with that role and name."""
    return find_all(root, want_role, want_name, at_least=1, timeout=timeout)[0]


def absent(root, want_role, want_name=None, timeout=5):
    """Wait until no descendant of root has that role and name."""
    deadline = time.monotonic() + timeout
    while True:
        found = [a for a in _walk(root) if _matches(a, want_role, want_name)]
        if not found:
            return
        if time.monotonic() >= deadline:
            raise AccessibilityError(
                f"{want_role} {want_name!r} still there after {timeout} s under:\n{dump(root)}")
        time.sleep(_POLL)


def action_names(acc):
    if "Action" not in acc.get_interfaces():
        return []
    with warnings.catch_warnings():
        # Deprecated in the typelib, yet the only call this libatspi offers.
        warnings.simplefilter("ignore", DeprecationWarning)
        return [_Atspi.Action.get_action_name(acc, i)
                for i in range(_Atspi.Action.get_n_actions(acc))]


def press(acc):
    """Press the control through its "Press" (or else "Toggle") action, as a
    screen reader's "activate" does.

    Chosen by name, not position: Qt lists SetFocus first on a page tab, so
    doAction(0) would only move the focus. Measured with Qt 6.4: a page tab
    has no Press action, a Button's Press does not emit clicked(), and a
    CheckBox's Toggle flips `checked` without toggled() or clicked(), unless
    the QML handles Accessible.onPressAction / onToggleAction. A control that
    ignores press() fails screen-reader users; a person's pointer is
    x11.click(desktop, *centre(acc)).
    """
    names = action_names(acc)
    for wanted in ("Press", "Toggle"):
        if wanted in names:
            if not _Atspi.Action.do_action(acc, names.index(wanted)):
                raise AccessibilityError(f'{describe(acc)} refused its {wanted} action')
            return
    raise AccessibilityError(f'{describe(acc)} has no Press or Toggle action, only {names}')


def extents(acc):
    """(x, y, width, height) on the screen, for pointing the mouse at it."""
    box = _Atspi.Component.get_extents(acc, _Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def centre(acc):
    x, y, w, h = extents(acc)
    return x + w // 2, y + h // 2


def text_of(acc):
    """What the control shows. An editable field's contents, even when empty;
    otherwise its text contents, or its name where Qt leaves those empty (a
    Qt 6.4 Label's text interface is empty, its name is the text)."""
    if "Text" in acc.get_interfaces():
        contents = _Atspi.Text.get_text(acc, 0, _Atspi.Text.get_character_count(acc))
        if contents or "editable" in states(acc):
            return contents
    return name(acc)


def states(acc):
    """Its state names, e.g. {"checked", "focused", "showing", "enabled"}."""
    return {s.value_nick.replace("-", " ") for s in acc.get_state_set().get_states()}


def describe(acc):
    return f'{role(acc)} "{name(acc)}"'
