#!/usr/bin/python3
"""A parent that stops reading ottercap's standard output for a while, as a busy desktop
application's reading thread does, and checks that nothing recorded suffered for it. Its end of
the pipe is one page, so that a few lines fill it.

Standard error goes to DIR.err. NAME=VALUE words before OTTERCAP set its environment.

  slow_parent.py camera DIR OTTERCAP RECORD_ARGS...
      reads for a second, stops reading for 5 s while camera previews flow, reads again, stops
      the run; prints the facts as JSON (the events with their arrival, the pause)
  slow_parent.py live DIR OTTERCAP RECORD_ARGS...
      stops reading for 10 s while the pointer moves and clicks (xdotool) and sends "stop"
      6 s into the pause; checks events.json's samples, the clicks' times and places, and the
      run's end at the time of "stop"
  slow_parent.py never DIR OTTERCAP RECORD_ARGS...
      stops reading for good, sends "stop" 2 s later and measures how long ottercap lives on
  slow_parent.py split DIR OTTERCAP RECORD_ARGS...
      writes "st" and, 100 ms later, "op\\n"

Every mode prints "FAIL what" lines for what it found wrong and exits 1 if any.
"""
import fcntl
import json
import os
import subprocess
import sys
import threading
import time

F_SETPIPE_SZ = 1031


class Parent:
    def __init__(self, command, errors):
        try:
            os.fstat(3)
            keep = (3,)  # the live stream's descriptor, when the test gave one
        except OSError:
            keep = ()
        # Leading NAME=VALUE words are the program's environment alone (a preloaded library
        # built with the sanitizers must not be loaded into this interpreter).
        env = dict(os.environ)
        while command and "=" in command[0] and command[0].split("=")[0].isupper():
            name, value = command[0].split("=", 1)
            env[name] = value
            command = command[1:]
        with open(errors, "wb") as err:
            self.process = subprocess.Popen(command, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=err, pass_fds=keep,
                                            env=env)
        fcntl.fcntl(self.process.stdout.fileno(), F_SETPIPE_SZ, 4096)
        self.events = []  # (arrival, event)
        self.reading = threading.Event()
        self.reading.set()
        self.changed = threading.Condition()
        self.ended = False
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        out = self.process.stdout
        while True:
            self.reading.wait()
            line = out.readline()
            if not line:
                break
            with self.changed:
                self.events.append((time.monotonic(), json.loads(line)))
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def wait_for(self, name, timeout=15):
        with self.changed:
            found = self.changed.wait_for(
                lambda: self.ended or any(e.get("event") == name for _, e in self.events),
                timeout)
            return any(e.get("event") == name for _, e in self.events) and bool(found)

    def arrival(self, name):
        return next((t for t, e in self.events if e.get("event") == name), None)

    def send(self, text):
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def pause(self):
        # The reader finishes the line it is in; nothing is read after that.
        self.reading.clear()

    def resume(self):
        self.reading.set()

    def finish(self, timeout=30):
        self.resume()
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.reader.join(5)
        return status

    def names(self):
        return [e.get("event") for _, e in self.events]


failures = []


def fail(what):
    failures.append(what)
    print("FAIL " + what)


def start(out_dir, command):
    parent = Parent(command, out_dir + ".err")
    if not parent.wait_for("prepared"):
        fail("no prepared: %s" % parent.names())
        return parent, False
    parent.send("go\n")
    if not parent.wait_for("started"):
        fail("no started: %s" % parent.names())
        return parent, False
    return parent, True


def camera(out_dir, command):
    parent, started = start(out_dir, command)
    if started:
        time.sleep(1)
        paused = time.monotonic()
        parent.pause()
        time.sleep(5)
        resumed = time.monotonic()
        parent.resume()
        time.sleep(2)
        parent.send("stop\n")
    status = parent.finish()
    previews_after = sum(1 for t, e in parent.events
                         if e.get("event") == "preview" and t > resumed + 0.3) if started else 0
    if status != 0 or parent.names()[-1:] != ["finished"]:
        fail("status %s, events %s" % (status, parent.names()[-5:]))
    elif previews_after < 10:
        fail("%d previews in the 1.7 s after the parent read again" % previews_after)
    finished = parent.events[-1][1] if parent.events else {}
    print(json.dumps({"status": status, "finished": finished}))


def live(out_dir, command):
    parent, started = start(out_dir, command)
    clicks = []
    stop_sent = None
    if started:
        time.sleep(1)
        parent.pause()
        paused = time.monotonic()
        for i, (x, y) in enumerate([(300, 200), (700, 450), (1000, 300)]):
            subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
            time.sleep(0.3)
            clicked = time.monotonic()
            subprocess.run(["xdotool", "click", "1"], check=True)
            clicks.append((clicked, x, y))
            time.sleep(1.2)
        # The pointer keeps moving, so the run has "input" to say and the pipe stays full.
        for i in range(20):
            subprocess.run(["xdotool", "mousemove", str(100 + 20 * i), str(600)], check=True)
            time.sleep(0.05)
        while time.monotonic() < paused + 6:
            time.sleep(0.05)
        stop_sent = time.monotonic()
        parent.send("stop\n")
        while time.monotonic() < paused + 10:
            time.sleep(0.05)
        if parent.process.poll() is not None:
            fail("ottercap ended while its parent was not reading")
        parent.resume()
    status = parent.finish()
    names = parent.names()
    if status != 0 or names[-1:] != ["finished"]:
        fail("status %s, events %s" % (status, names[-5:]))
        return
    started_at = parent.arrival("started")
    duration = parent.events[-1][1]["duration"]
    # The run ends when "stop" was written, not when the parent read again.
    if duration > stop_sent - started_at + 1.0:
        fail("duration %.2f s, but stop came %.2f s after started" % (
            duration, stop_sent - started_at))
    recorded = json.load(open(os.path.join(out_dir, "events.json")))
    cursor = recorded["cursor"]
    rate = (len(cursor) - 1) / (cursor[-1][0] - cursor[0][0]) if len(cursor) > 1 else 0
    if rate < 55:
        fail("%.1f cursor samples a second" % rate)
    got = recorded["clicks"]
    if len(got) != len(clicks):
        fail("clicks %s, made %s" % (got, clicks))
        return
    # Places in events.json are fractions of the recorded display.
    width, height = parent.events[-1][1]["displayWidth"], parent.events[-1][1]["displayHeight"]
    for made, click in zip(clicks, got):
        when = made[0] - started_at
        x, y = click["x"] * width, click["y"] * height
        if abs(x - made[1]) > 1 or abs(y - made[2]) > 1:
            fail("click at %.1f,%.1f, made at %s,%s" % (x, y, made[1], made[2]))
        # "started" arrives just after the first frame, which is the time base of events.json.
        if not -0.05 <= when - click["t"] <= 0.3:
            fail("click at %.3f s, made at %.3f s" % (click["t"], when))
    print(json.dumps({"rate": rate, "clicks": got, "duration": duration}))


def never(out_dir, command):
    parent, started = start(out_dir, command)
    lived = None
    if started:
        time.sleep(1)
        parent.pause()
        time.sleep(2)
        stop_sent = time.monotonic()
        parent.send("stop\n")
        try:
            parent.process.wait(40)
        except subprocess.TimeoutExpired:
            pass
        lived = time.monotonic() - stop_sent
        if parent.process.poll() is None:
            fail("ottercap still runs %.0f s after stop with nobody reading" % lived)
        elif lived > 20:
            fail("ottercap lived %.1f s after stop with nobody reading" % lived)
        elif lived < 5:
            fail("ottercap ended %.1f s after stop: its output was not held up" % lived)
    parent.process.kill()
    parent.process.wait()
    print(json.dumps({"lived": lived}))


def split(out_dir, command):
    parent, started = start(out_dir, command)
    if started:
        time.sleep(0.5)
        parent.send("st")
        time.sleep(0.1)
        parent.send("op\n")
        if not parent.wait_for("finished", 10):
            fail("no finished after st + op: %s" % parent.names()[-3:])
    status = parent.finish(10)
    if status != 0:
        fail("status %s" % status)


def main(argv):
    mode, out_dir, command = argv[1], argv[2], argv[3:]
    {"camera": camera, "live": live, "never": never, "split": split}[mode](out_dir, command)
    if mode != "never" and os.path.getsize(out_dir + ".err"):
        fail("standard error: %s" % open(out_dir + ".err", "rb").read()[:300])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
