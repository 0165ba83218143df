#!/usr/bin/python3
"""A stand-in for xdg-desktop-portal's ScreenCast on the test's own session bus, scripted from
the command line, so the end-to-end tests can make the desktop refuse, fail, lack a part, or
close the session while a recording runs.

  fake_screencast_portal.py --log FILE --source PROGRAM [--tokens FILE] [--refuse | --fail] [--no-window]
      [--no-screencast] [--no-pipewire] [--close-after SECONDS [--keep-stream]]
      [--size WxH] [--fps N] [--colour RRGGBB] [--resize-after SECONDS [--resize WxH]]
      [--cursor-script FILE | --no-cursor-metadata]

It owns org.freedesktop.portal.Desktop and answers like xdg-desktop-portal 1.16 (version 4):
Request objects at /org/freedesktop/portal/desktop/request/SENDER/TOKEN answering with Response,
Session objects with Close and Closed, the options checked for their types, a restore_token
that is not a UUID refused. Each Start gets a PipeWire node of its own (PROGRAM, the tests'
pipewire_video_source, showing a plain colour with a moving square), the node goes when its
session does, and OpenPipeWireRemote hands out a connection to the session's real
PipeWire socket.

--refuse / --fail: Start answers 1 (the user cancelled) / 2 (failed). --no-window:
AvailableSourceTypes is 1 and a window request casts the monitor, as xdg-desktop-portal-wlr
does. --no-screencast: the Desktop object has no ScreenCast interface. --no-pipewire:
OpenPipeWireRemote fails. --close-after: the desktop closes the session that long after Start
(Closed), ending its stream too unless --keep-stream. --tokens: the restore tokens handed out,
kept across runs of the stand-in (a permission store); a fresh file forgets them.
--colour: the stream's colour. --resize-after: the stream's picture takes the --resize size (640x480 unless told) that long
after Start, as a window's stream does when the window is resized.
--cursor-script: a session whose SelectSources asked for cursor mode 4 (metadata) gets a stream
that carries the pointer as metadata, scripted by FILE (pipewire_video_source's --cursor-script,
which describes the steps; FILE must be readable by the user the stand-in runs as). Other cursor
modes, or no --cursor-script, give a stream without cursor metadata. --no-cursor-metadata:
AvailableCursorModes is 3 (hidden, embedded) and SelectSources with mode 4 fails with
InvalidArgument, as xdg-desktop-portal does in front of xdg-desktop-portal-wlr.

FILE gets one JSON object a line: {"method", "sender", "session", "options", ...} for each call
(property reads too: {"method": "Get"|"GetAll", "interface", "name"})
(SelectSources also with "token_known"), {"response": METHOD, "code", "results"} for each
Response, {"closed": PATH, "by": "client"|"desktop"|"disconnect"} when a session ends, and
{"source": NODE_NAME, "line": TEXT} for each line a scripted-cursor stream prints (its steps with
their stream times, "streaming ..."; see pipewire_video_source). Prints "ready" once the name is
owned.
"""
import argparse
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import time
import uuid

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
DESKTOP_PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"
INVALID = "org.freedesktop.portal.Error.InvalidArgument"
FAILED = "org.freedesktop.portal.Error.Failed"
NODE_TIMEOUT = 10.0

# What xdg-desktop-portal checks each known option against; other keys are passed over.
OPTION_TYPES = {
    "CreateSession": {"handle_token": dbus.String, "session_handle_token": dbus.String},
    "SelectSources": {"handle_token": dbus.String, "types": dbus.UInt32,
                      "multiple": dbus.Boolean, "cursor_mode": dbus.UInt32,
                      "restore_token": dbus.String, "persist_mode": dbus.UInt32},
    "Start": {"handle_token": dbus.String},
    "OpenPipeWireRemote": {},
}


class PortalError(dbus.DBusException):
    def __init__(self, name, message):
        super().__init__(message, name=name)


def plain(v):
    """A D-Bus value as JSON: the log keeps the type where it matters (a wrong-typed option
    shows as {"type": ..., "value": ...})."""
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32,
                      dbus.Int64, dbus.UInt64)):
        return int(v)
    if isinstance(v, dbus.Double):
        return float(v)
    if isinstance(v, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(v)
    if isinstance(v, dbus.Dictionary):
        return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(x) for x in v]
    return repr(v)


def typed(options):
    """Options for the log: plain values, with the D-Bus type of each beside them."""
    return {str(k): plain(v) for k, v in options.items()}, \
        {str(k): type(v).__name__ for k, v in options.items()}


def sender_path(sender):
    return sender[1:].replace(".", "_")


def die_with_parent():
    # A stand-in killed outright must not leave its video sources behind.
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Stream:
    """A PipeWire video source of our own: pipewire_video_source, in a process of its own."""
    count = 0

    def __init__(self, program, width, height, fps, colour, resize=None, cursor_script=None,
                 log=None):
        Stream.count += 1
        self.name = "fakecast-%d-%d" % (os.getpid(), Stream.count)
        self.size = (width, height)
        self.node = None
        command = [program, "--name", self.name, "--size", "%dx%d" % self.size,
                   "--fps", str(fps), "--colour", colour]
        if resize:
            command += ["--resize-after", "%g" % resize[0], "%dx%d" % resize[1]]
        if cursor_script:
            command += ["--cursor-script", os.path.abspath(cursor_script)]
        self.process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if cursor_script else subprocess.DEVNULL,
            stderr=subprocess.PIPE, preexec_fn=die_with_parent)
        self.began = time.monotonic()
        if cursor_script:
            # The steps' times go to the log as the source prints them; read at once so the
            # source never waits on its output.
            GLib.io_add_watch(self.process.stdout.fileno(), GLib.PRIORITY_HIGH,
                              GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, self.forward, log)
            self.pending = b""

    def forward(self, fd, condition, log):
        data = os.read(fd, 65536) if condition & GLib.IO_IN else b""
        self.pending += data
        *lines, self.pending = self.pending.split(b"\n")
        for line in lines:
            log({"source": self.name, "line": line.decode(errors="replace")})
        return bool(data)

    def find_node(self):
        """The node's id once PipeWire lists it; None while it is not there yet."""
        dump = subprocess.run(["pw-dump", "-N"], capture_output=True, text=True).stdout
        for obj in json.loads(dump or "[]"):
            props = (obj.get("info") or {}).get("props") or {}
            if obj.get("type", "").endswith(":Node") and props.get("node.name") == self.name:
                self.node = int(obj["id"])
        return self.node

    def failed(self):
        if self.process.poll() is not None:
            return "the stream ended: %s" % self.process.stderr.read().decode(errors="replace")[-300:]
        if time.monotonic() - self.began > NODE_TIMEOUT:
            return "no PipeWire node %s after %g s" % (self.name, NODE_TIMEOUT)
        return None

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Request(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.bus, path)
        self.portal = portal
        self.path = path
        self.on_close = None
        self.done = False

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.portal.log({"method": "Request.Close", "request": self.path})
        if self.on_close:
            self.on_close()
        self.finish()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass

    def answer(self, method, code, results):
        if self.done:
            return
        results = dbus.Dictionary(results, signature="sv")
        self.portal.log({"response": method, "request": self.path, "code": code,
                         "results": plain(results)})
        self.Response(dbus.UInt32(code), results)
        self.finish()

    def finish(self):
        if not self.done:
            self.done = True
            self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, portal, path, sender):
        super().__init__(portal.bus, path)
        self.portal = portal
        self.path = path
        self.sender = sender
        self.state = "created"
        self.options = {}
        self.stream = None
        self.closed = False

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.end("client")

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SESSION and name == "version":
            return dbus.UInt32(1)
        raise PortalError("org.freedesktop.DBus.Error.InvalidArgs", "no property %s" % name)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == SESSION:
            return dbus.Dictionary({"version": dbus.UInt32(1)}, signature="sv")
        return dbus.Dictionary({}, signature="sv")

    def end(self, by, keep_stream=False):
        if self.closed:
            return
        self.closed = True
        self.portal.log({"closed": self.path, "by": by})
        if by == "desktop":
            self.Closed(dbus.Dictionary({}, signature="sv"))
        if self.stream and not keep_stream:
            self.stream.end()
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()
        if self.stream and keep_stream:
            self.portal.kept.append(self.stream)


class Desktop(dbus.service.Object):
    """The Desktop object without a ScreenCast interface."""

    def __init__(self, portal):
        super().__init__(portal.bus, DESKTOP_PATH)
        self.portal = portal

    def properties(self, interface):
        return None

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v",
                         sender_keyword="sender")
    def Get(self, interface, name, sender=None):
        self.portal.log({"method": "Get", "sender": sender, "interface": str(interface),
                         "name": str(name)})
        props = self.properties(interface)
        if props is None or name not in props:
            raise PortalError("org.freedesktop.DBus.Error.InvalidArgs",
                              "No such interface or property: %s.%s" % (interface, name))
        return props[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}",
                         sender_keyword="sender")
    def GetAll(self, interface, sender=None):
        self.portal.log({"method": "GetAll", "sender": sender, "interface": str(interface)})
        props = self.properties(interface)
        if props is None:
            raise PortalError("org.freedesktop.DBus.Error.InvalidArgs",
                              "No such interface: %s" % interface)
        return dbus.Dictionary(props, signature="sv")

    @dbus.service.method(PROPERTIES, in_signature="ssv", out_signature="")
    def Set(self, interface, name, value):
        raise PortalError("org.freedesktop.DBus.Error.PropertyReadOnly", "read-only")


class ScreenCastDesktop(Desktop):
    def properties(self, interface):
        if interface != SCREENCAST:
            return None
        return {"AvailableSourceTypes": dbus.UInt32(self.portal.source_types),
                "AvailableCursorModes": dbus.UInt32(3 if self.portal.args.no_cursor_metadata
                                                    else 7),
                "version": dbus.UInt32(4)}

    @dbus.service.method(SCREENCAST, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        return self.portal.create_session(options, sender)

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="o",
                         sender_keyword="sender")
    def SelectSources(self, session_handle, options, sender=None):
        return self.portal.select_sources(session_handle, options, sender)

    @dbus.service.method(SCREENCAST, in_signature="osa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Start(self, session_handle, parent_window, options, sender=None):
        return self.portal.start(session_handle, parent_window, options, sender)

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="h",
                         sender_keyword="sender")
    def OpenPipeWireRemote(self, session_handle, options, sender=None):
        return self.portal.open_pipewire_remote(session_handle, options, sender)


class Portal:
    def __init__(self, args, bus):
        self.args = args
        self.bus = bus
        self.source_types = 1 if args.no_window else 3
        self.sessions = {}
        self.kept = []
        self.watched = {}
        self.serial = 0
        self.logfile = open(args.log, "a", encoding="utf-8")
        self.tokens = set()
        if args.tokens and os.path.exists(args.tokens):
            with open(args.tokens, encoding="utf-8") as f:
                self.tokens = {line.strip() for line in f if line.strip()}

    def log(self, record):
        record["t"] = round(time.monotonic(), 3)
        self.logfile.write(json.dumps(record) + "\n")
        self.logfile.flush()

    def remember(self, token):
        self.tokens.add(token)
        if self.args.tokens:
            with open(self.args.tokens, "a", encoding="utf-8") as f:
                f.write(token + "\n")

    def check_options(self, method, options):
        for key, value in options.items():
            want = OPTION_TYPES[method].get(str(key))
            if want is not None and (not isinstance(value, want) or value.variant_level != 1):
                raise PortalError(INVALID, "Invalid type for option '%s'" % key)

    def request(self, sender, options):
        self.serial += 1
        token = str(options.get("handle_token", "t%d" % self.serial))
        path = "%s/request/%s/%s" % (DESKTOP_PATH, sender_path(sender), token)
        return Request(self, path)

    def session_of(self, handle, sender, method):
        session = self.sessions.get(str(handle))
        if session is None or session.sender != sender:
            raise PortalError(INVALID, "Invalid session")
        return session

    def watch(self, sender):
        # A client that leaves the bus ends its sessions, as xdg-desktop-portal does.
        if sender in self.watched:
            return

        def changed(owner):
            if owner:
                return
            for session in [s for s in self.sessions.values() if s.sender == sender]:
                session.end("disconnect")
            self.watched.pop(sender).cancel()
        self.watched[sender] = self.bus.watch_name_owner(sender, changed)

    def logged_call(self, method, sender, options, session=None, **extra):
        values, types = typed(options)
        record = {"method": method, "sender": sender, "session": session,
                  "options": values, "types": types}
        record.update(extra)
        self.log(record)

    def create_session(self, options, sender):
        self.logged_call("CreateSession", sender, options)
        self.check_options("CreateSession", options)
        request = self.request(sender, options)
        self.serial += 1
        token = str(options.get("session_handle_token", "s%d" % self.serial))
        path = "%s/session/%s/%s" % (DESKTOP_PATH, sender_path(sender), token)
        if path in self.sessions:
            request.finish()
            raise PortalError(INVALID, "Session %s exists" % path)
        self.sessions[path] = Session(self, path, sender)
        self.watch(sender)
        GLib.idle_add(lambda: request.answer("CreateSession", 0,
                                             {"session_handle": dbus.String(path)}) and False)
        return dbus.ObjectPath(request.path)

    def select_sources(self, handle, options, sender):
        token = options.get("restore_token")
        known = None if token is None else str(token) in self.tokens
        self.logged_call("SelectSources", sender, options, str(handle), token_known=known)
        self.check_options("SelectSources", options)
        session = self.session_of(handle, sender, "SelectSources")
        if session.state != "created":
            raise PortalError(FAILED, "Sources already selected")
        types = int(options.get("types", 1))
        if types & ~7 or types == 0:
            raise PortalError(INVALID, "Unsupported device type: %x" % types)
        if "cursor_mode" in options and int(options["cursor_mode"]) not in (1, 2, 4):
            raise PortalError(INVALID, "Unknown cursor mode %d" % int(options["cursor_mode"]))
        if int(options.get("cursor_mode", 1)) == 4 and self.args.no_cursor_metadata:
            raise PortalError(INVALID, "Unavailable cursor mode 4")
        if int(options.get("persist_mode", 0)) > 2:
            raise PortalError(INVALID, "Invalid persist mode")
        if token is not None:
            try:
                valid = str(uuid.UUID(str(token))) == str(token).lower()
            except ValueError:
                valid = False
            if not valid:
                raise PortalError(INVALID, "Restore token is not a valid UUID string")
        request = self.request(sender, options)
        session.options = {str(k): plain(v) for k, v in options.items()}
        session.state = "selected"
        GLib.idle_add(lambda: request.answer("SelectSources", 0, {}) and False)
        return dbus.ObjectPath(request.path)

    def start(self, handle, parent_window, options, sender):
        self.logged_call("Start", sender, options, str(handle), parent_window=str(parent_window))
        self.check_options("Start", options)
        session = self.session_of(handle, sender, "Start")
        if session.state != "selected":
            raise PortalError(FAILED, "Invalid state: sources not selected")
        request = self.request(sender, options)
        session.state = "starting"
        if self.args.refuse or self.args.fail:
            def refuse():
                request.answer("Start", 1 if self.args.refuse else 2, {})
                session.end("desktop-refused" if self.args.refuse else "desktop-failed")
                return False
            GLib.timeout_add(100, refuse)
            return dbus.ObjectPath(request.path)
        resize = (self.args.resize_after, self.args.resize) if self.args.resize_after else None
        metadata = int(session.options.get("cursor_mode", 1)) == 4
        stream = session.stream = Stream(self.args.source, *self.args.size, self.args.fps,
                                         self.args.colour, resize,
                                         self.args.cursor_script if metadata else None, self.log)
        request.on_close = lambda: session.end("client")

        def poll():
            if session.closed or request.done:
                return False
            problem = stream.failed()
            if problem is None and stream.find_node() is None:
                return True
            if problem is not None:
                self.log({"error": problem})
                request.answer("Start", 2, {})
                session.end("desktop-failed")
                return False
            session.state = "started"
            # A window request where the desktop has no windows to offer casts the monitor.
            asked = int(session.options.get("types", 1))
            source_type = 2 if asked & 2 and self.source_types & 2 and not asked & 1 else 1
            props = dbus.Dictionary({
                "position": dbus.Struct((dbus.Int32(0), dbus.Int32(0)), signature="ii"),
                "size": dbus.Struct((dbus.Int32(stream.size[0]), dbus.Int32(stream.size[1])),
                                    signature="ii"),
                "source_type": dbus.UInt32(source_type)}, signature="sv")
            results = {"streams": dbus.Array([dbus.Struct((dbus.UInt32(stream.node), props),
                                                          signature="ua{sv}")],
                                             signature="(ua{sv})"),
                       "persist_mode": dbus.UInt32(session.options.get("persist_mode", 0))}
            if session.options.get("persist_mode", 0):
                token = str(uuid.uuid4())
                self.remember(token)
                results["restore_token"] = dbus.String(token)
            request.answer("Start", 0, results)
            if self.args.close_after is not None:
                GLib.timeout_add(int(self.args.close_after * 1000),
                                 lambda: session.end("desktop", self.args.keep_stream) and False)
            return False
        GLib.timeout_add(50, poll)
        return dbus.ObjectPath(request.path)

    def open_pipewire_remote(self, handle, options, sender):
        self.logged_call("OpenPipeWireRemote", sender, options, str(handle))
        session = self.session_of(handle, sender, "OpenPipeWireRemote")
        if session.state != "started":
            raise PortalError(FAILED, "Invalid state: session not started")
        if self.args.no_pipewire:
            raise PortalError(FAILED, "Failed to connect to PipeWire")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0"))
        except OSError as error:
            sock.close()
            raise PortalError(FAILED, "Failed to connect to PipeWire: %s" % error)
        # dbus-python duplicates the descriptor into the reply
        fd = dbus.types.UnixFd(sock.fileno())
        sock.close()
        return fd

    def shutdown(self):
        for session in list(self.sessions.values()):
            if session.stream:
                session.stream.end()
        for stream in self.kept:
            stream.end()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--tokens")
    answer = parser.add_mutually_exclusive_group()
    answer.add_argument("--refuse", action="store_true")
    answer.add_argument("--fail", action="store_true")
    parser.add_argument("--no-window", action="store_true")
    parser.add_argument("--no-screencast", action="store_true")
    parser.add_argument("--no-pipewire", action="store_true")
    parser.add_argument("--close-after", type=float)
    parser.add_argument("--keep-stream", action="store_true")
    parser.add_argument("--size", default="1280x720",
                        type=lambda s: tuple(int(x) for x in s.split("x")))
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--colour", default="3060c0")
    parser.add_argument("--resize-after", type=float)
    parser.add_argument("--resize", default="640x480",
                        type=lambda s: tuple(int(x) for x in s.split("x")))
    cursor = parser.add_mutually_exclusive_group()
    cursor.add_argument("--cursor-script")
    cursor.add_argument("--no-cursor-metadata", action="store_true")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(args, bus)
    desktop = (Desktop if args.no_screencast else ScreenCastDesktop)(portal)
    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, loop.quit)
    try:
        name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    except dbus.exceptions.NameExistsException:
        print("%s is owned already" % BUS_NAME, file=sys.stderr)
        return 1
    print("ready", flush=True)
    try:
        loop.run()
    finally:
        portal.shutdown()
        del name, desktop
    return 0


if __name__ == "__main__":
    sys.exit(main())
