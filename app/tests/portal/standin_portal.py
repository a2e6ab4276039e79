#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A stand-in for the desktop portal (org.freedesktop.portal.Desktop), written
for Corvelle's tests: not xdg-desktop-portal, but its documented
RemoteDesktop and GlobalShortcuts (version 1) behaviour. Every call returns
a Request object that answers with a Response signal; sessions are objects
with Close and a Closed signal; keys are accepted only for a started
session of the caller.

It logs what it is sent to --log, one line each, and answers Start as
--start says: accept, refuse (the user cancelled), refuse-closing (the
same, the session closed as GNOME closes it, just before the answer),
silent (never answers), or close (accepts, then the desktop closes the
session); BindShortcuts as
--bind says: accept, refuse, silent, end (2 and no shortcuts: GNOME's
"Cancel") or accept-as-ended (2 with the shortcuts bound: GNOME 48's "Add").
The host registry takes an application id as --registry says: accept,
refuse (as xdg-desktop-portal does without an installed desktop entry of
that name) or absent (a portal before 1.19); --require-app-id refuses a
GlobalShortcuts session to a caller without one, as GNOME 50's portal does.
The test drives what a desktop does
on its own (a shortcut pressed, its keys changed, the grant ended, the
portal gone) through methods of the interface TEST_CONTROL. Prints "ready"
once it owns the name."""

import argparse
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"
GLOBAL_SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REGISTRY = "org.freedesktop.host.portal.Registry"
TEST_CONTROL = "org.corvelle.test.StandinPortal"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
KEYBOARD = 1


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.connection, path)
        self.portal = portal
        self.path = path

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.portal.log("Request.Close")
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    def answer(self, response, results):
        self.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, portal, path, owner):
        super().__init__(portal.connection, path)
        self.portal = portal
        self.path = path
        self.owner = owner
        self.started = False
        self.open = True

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.portal.log("Session.Close")
        self.open = False

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass

    def close_from_desktop(self):
        self.open = False
        self.Closed(dbus.Dictionary({}, signature="sv"))
        self.portal.log("Closed sent")
        return False


class GlobalShortcutsPortal(dbus.service.Object):
    """The GlobalShortcuts part, a base class of Portal: both interfaces
    have a CreateSession, and dbus-python finds each by its interface along
    the class hierarchy."""

    def __init__(self, connection):
        super().__init__(connection, PATH)
        self.bound_session = None
        self.bound_ids = []
        self.app_ids = {}

    @dbus.service.method(REGISTRY, in_signature="sa{sv}", out_signature="", sender_keyword="sender")
    def Register(self, app_id, options, sender):
        self.log("Register %s" % app_id)
        if self.args.registry == "absent":
            raise dbus.exceptions.DBusException("No such interface", name="org.freedesktop.DBus.Error.UnknownMethod")
        if self.args.registry == "refuse":
            raise dbus.exceptions.DBusException("Could not register app ID: App info not found for '%s'" % app_id,
                                                name="org.freedesktop.portal.Error.Failed")
        self.app_ids[sender] = str(app_id)

    @dbus.service.method(GLOBAL_SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        self.log("GlobalShortcuts.CreateSession")
        if self.args.require_app_id and sender not in self.app_ids:
            raise dbus.exceptions.DBusException("An app id is required", name="org.freedesktop.portal.Error.NotAllowed")
        request = self.request(sender, options)
        path = "%s/session/%s/%s" % (PATH, sender_part(sender), options["session_handle_token"])
        self.sessions[path] = Session(self, path, sender)
        request.answer(0, {"session_handle": dbus.ObjectPath(path)})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(GLOBAL_SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session_handle, shortcuts, parent_window, options, sender):
        session = self.session_of(session_handle, sender)
        given = [(str(id), str(props.get("description", "")), str(props.get("preferred_trigger", "")))
                 for id, props in shortcuts]
        self.log("BindShortcuts session=%s %s" % (session_handle,
                 " ".join("%s=%s(%s)" % (id, trigger, description) for id, description, trigger in given)))
        request = self.request(sender, options)
        # The user takes a moment with the dialog.
        GLib.timeout_add(200, self.answer_bind, request, session, given)
        return dbus.ObjectPath(request.path)

    def answer_bind(self, request, session, given):
        mode = self.args.bind
        if mode == "silent":
            return False
        if mode == "refuse" or not session.open:
            request.answer(1, {})
            return False
        if mode == "end":
            request.answer(2, {})
            return False
        self.bound_session = session
        self.bound_ids = [id for id, _, _ in given]
        request.answer(2 if mode == "accept-as-ended" else 0,
                       {"shortcuts": self.shortcut_list([(id, trigger) for id, _, trigger in given])})
        return False

    @staticmethod
    def shortcut_list(triggers):
        return dbus.Array([dbus.Struct((dbus.String(id), dbus.Dictionary(
            {"description": dbus.String(id), "trigger_description": dbus.String(trigger)}, signature="sv")))
            for id, trigger in triggers], signature="(sa{sv})")

    @dbus.service.signal(GLOBAL_SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(GLOBAL_SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(GLOBAL_SHORTCUTS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session_handle, shortcuts):
        pass

    def session_path(self, session):
        """The bound session when the test names none."""
        if session:
            return dbus.ObjectPath(session)
        return dbus.ObjectPath(self.bound_session.path)

    # What the desktop does on its own, as the test says.
    @dbus.service.method(TEST_CONTROL, in_signature="sss", out_signature="")
    def Press(self, session, shortcut_id, activation_token):
        options = {"activation_token": dbus.String(activation_token)} if activation_token else {}
        path = self.session_path(session)
        self.Activated(path, shortcut_id, dbus.UInt64(1000), dbus.Dictionary(options, signature="sv"))
        self.Deactivated(path, shortcut_id, dbus.UInt64(1001), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(TEST_CONTROL, in_signature="ss", out_signature="")
    def ChangeTrigger(self, shortcut_id, trigger_description):
        self.ShortcutsChanged(self.session_path(""), self.shortcut_list([(shortcut_id, trigger_description)]))

    @dbus.service.method(TEST_CONTROL, in_signature="", out_signature="")
    def Revoke(self):
        self.bound_session.close_from_desktop()

    @dbus.service.method(TEST_CONTROL, in_signature="", out_signature="")
    def Quit(self):
        self.log("Quit")
        # Gone from the bus as a crashed portal would be.
        GLib.idle_add(os._exit, 0)


class Portal(GlobalShortcutsPortal):
    def __init__(self, connection, args):
        self.args = args
        self.log_file = open(args.log, "a", buffering=1)
        self.sessions = {}
        self.tokens_issued = 0
        super().__init__(connection)

    def log(self, line):
        self.log_file.write(line + "\n")

    def request(self, sender, options):
        token = str(options.get("handle_token", "t%d" % id(options)))
        return Request(self, "%s/request/%s/%s" % (PATH, sender_part(sender), token))

    def session_of(self, handle, sender):
        session = self.sessions.get(str(handle))
        if session is None or session.owner != sender or not session.open:
            raise dbus.exceptions.DBusException("no such session", name="org.freedesktop.DBus.Error.AccessDenied")
        return session

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == REMOTE_DESKTOP and name == "version":
            return dbus.UInt32(2)
        if interface == REMOTE_DESKTOP and name == "AvailableDeviceTypes":
            return dbus.UInt32(7)
        if interface == GLOBAL_SHORTCUTS and name == "version" and not self.args.without_global_shortcuts:
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    # The answers that need no user come before the method's reply, as a
    # real portal's may: a caller must listen before it calls.
    @dbus.service.method(REMOTE_DESKTOP, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        self.log("CreateSession")
        request = self.request(sender, options)
        path = "%s/session/%s/%s" % (PATH, sender_part(sender), options["session_handle_token"])
        self.sessions[path] = Session(self, path, sender)
        request.answer(0, {"session_handle": dbus.String(path)})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender):
        self.session_of(session, sender)
        fields = ["SelectDevices", "types=%d" % options.get("types", 0),
                  "persist_mode=%d" % options.get("persist_mode", 0)]
        if "restore_token" in options:
            fields.append("restore_token=%s" % options["restore_token"])
        self.log(" ".join(fields))
        request = self.request(sender, options)
        request.answer(0, {})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session_handle, parent_window, options, sender):
        session = self.session_of(session_handle, sender)
        self.log("Start")
        request = self.request(sender, options)
        # The user takes a moment with the dialog.
        GLib.timeout_add(200, self.answer_start, request, session)
        return dbus.ObjectPath(request.path)

    def answer_start(self, request, session):
        mode = self.args.start
        if mode == "silent":
            return False
        if mode == "refuse-closing":
            session.close_from_desktop()
        if mode in ("refuse", "refuse-closing"):
            request.answer(1, {})
            return False
        session.started = True
        self.tokens_issued += 1
        request.answer(0, {"devices": dbus.UInt32(KEYBOARD),
                           "restore_token": dbus.String("%s-%d" % (self.args.token_prefix, self.tokens_issued))})
        if mode == "close":
            GLib.timeout_add(300, session.close_from_desktop)
        return False

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu", out_signature="", sender_keyword="sender")
    def NotifyKeyboardKeycode(self, session_handle, options, keycode, state, sender):
        session = self.session_of(session_handle, sender)
        if not session.started:
            raise dbus.exceptions.DBusException("session not started", name="org.freedesktop.DBus.Error.AccessDenied")
        self.log("key %d %s" % (keycode, "down" if state else "up"))

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu", out_signature="", sender_keyword="sender")
    def NotifyKeyboardKeysym(self, session_handle, options, keysym, state, sender):
        self.session_of(session_handle, sender)
        self.log("keysym 0x%x %s" % (keysym, "down" if state else "up"))


class PortalWithoutRemoteDesktop(dbus.service.Object):
    """A portal of a desktop that offers no RemoteDesktop interface."""

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownInterface")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--start", choices=["accept", "refuse", "refuse-closing", "silent", "close"], default="accept")
    parser.add_argument("--token-prefix", default="token")
    parser.add_argument("--without-remote-desktop", action="store_true")
    parser.add_argument("--bind", choices=["accept", "refuse", "silent", "end", "accept-as-ended"], default="accept")
    parser.add_argument("--registry", choices=["accept", "refuse", "absent"], default="accept")
    parser.add_argument("--require-app-id", action="store_true")
    parser.add_argument("--without-global-shortcuts", action="store_true")
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    if args.without_remote_desktop:
        keep = PortalWithoutRemoteDesktop(bus, PATH)
    else:
        keep = Portal(bus, args)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del keep, name


if __name__ == "__main__":
    sys.exit(main())
