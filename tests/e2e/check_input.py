#!/usr/bin/python3
"""Checks of the input a recording wrote to events.json (and sent as "input" events).

  check_input.py display EVENTS_DIR OUT WIDTH HEIGHT DESK_X DESK_Y TERM_X TERM_Y
      the display scenario: the pointer on the desktop, then on a terminal's text (two clicks,
      Control+S, Control+Shift+4, "hello" typed), then back on the desktop
  check_input.py window EVENTS_DIR OUT DX DY
      a window recording whose window moved by (DX, DY) under a still pointer
  check_input.py live EVENTS_DIR OUT
      the "input" events of a live run, joined, against events.json
  check_input.py stream EVENTS_DIR OUT RUNS [VIDEO STILL_RUN]
      a pointer scripted on a screen-cast stream: RUNS ("x,y,kind,seconds" separated by spaces)
      are its places in order, each with its cursor kind and how long it stays there (0: not
      checked); nothing else may appear. With VIDEO, no frame comes from the first sample of run
      STILL_RUN on (the picture was still, only the pointer moved)

Prints the failures; exit 0 when there are none.
"""
import json
import os
import sys


def load(directory, out):
    events = json.load(open(os.path.join(directory, "events.json"), encoding="utf-8"))
    lines = [json.loads(line) for line in open(out, encoding="utf-8")]
    finished = [e for e in lines if e.get("event") == "finished"]
    return events, lines, (finished[0] if finished else None)


def r4(value):
    return round(value + (1e-12 if value >= 0 else -1e-12), 4)


def kind_at(kinds, t):
    current = None
    for when, kind in kinds:
        if when <= t:
            current = kind
    return current


def display(directory, out, width, height, desk_x, desk_y, term_x, term_y):
    events, _, finished = load(directory, out)
    failures = []
    if not finished:
        return ["no finished event"]
    duration = finished["duration"]
    if sorted(events) != ["clicks", "cursor", "cursorKinds", "keys", "shortcuts"]:
        failures.append(f"keys of events.json: {sorted(events)}")
    desk = [r4(desk_x / width), r4(desk_y / height)]
    term = [r4(term_x / width), r4(term_y / height)]

    clicks = events["clicks"]
    if [c.get("button") for c in clicks] != [0, 1]:
        failures.append(f"clicks: {clicks}")
    for c in clicks:
        if not 0 <= c["t"] <= duration or not c.get("up", -1) >= c["t"]:
            failures.append(f"click times: {c}")
        if [c["x"], c["y"]] != term:
            failures.append(f"click at {[c['x'], c['y']]}, expected {term}")

    labels = [s["keys"] for s in events["shortcuts"]]
    if labels != [["⌃", "S"], ["⌃", "⇧", "4"]]:
        failures.append(f"shortcuts: {labels}")
    keys = events["keys"]
    if len(keys) != 7:  # s, 4 and "hello": modifier keys alone are no key presses
        failures.append(f"{len(keys)} key presses: {keys}")
    if any(not 0 <= t <= duration for t in keys + [s["t"] for s in events["shortcuts"]]):
        failures.append("a key time outside the recording")

    cursor = events["cursor"]
    if len(cursor) < 2:
        return failures + [f"only {len(cursor)} cursor samples"]
    span = cursor[-1][0] - cursor[0][0]
    rate = (len(cursor) - 1) / span if span > 0 else 0
    if not 50 <= rate <= 62:
        failures.append(f"{rate:.1f} cursor samples a second")
    if cursor[0][0] < -0.1 or cursor[-1][0] > duration:
        failures.append("cursor samples outside the recording")
    places = {tuple(s[1:]) for s in cursor}
    if not places <= {tuple(desk), tuple(term)} or tuple(term) not in places:
        failures.append(f"cursor places {sorted(places)}, expected {desk} and {term}")

    kinds = events["cursorKinds"]
    on_term = [s[0] for s in cursor if s[1:] == term]
    if on_term:
        # Until the first key: a terminal hides the pointer while the user types. The kind is
        # looked at every third tick (50 ms) and a key is dated when the main loop takes it, so
        # the tick that sees the terminal's reaction may come a few milliseconds before the key's
        # own time: the check stops one kind interval before the first key.
        typing = min(keys) - 0.05 if keys else float("inf")
        settled = [t for t in on_term if on_term[0] + 0.2 <= t < typing]
        wrong = [t for t in settled if kind_at(kinds, t) != "text"]
        if not settled or wrong:
            failures.append(f"not text over the terminal at {wrong[:3]}: kinds {kinds}")
        back = [s[0] for s in cursor if s[1:] == desk and s[0] > on_term[-1] + 0.2]
        if not back or kind_at(kinds, back[-1]) != "arrow":
            failures.append(f"not an arrow back on the desktop: kinds {kinds}")
    return failures


def window(directory, out, dx, dy):
    events, _, finished = load(directory, out)
    if not finished:
        return ["no finished event"]
    width, height = finished["displayWidth"], finished["displayHeight"]
    places = []
    for sample in events["cursor"]:
        if not places or places[-1] != sample[1:]:
            places.append(sample[1:])
    if len(places) != 2:
        return [f"the pointer's places in the window: {places}"]
    (x0, y0), (x1, y1) = places
    # The window moved under a still pointer: the pointer moved the other way within it.
    want = [r4(x0 - dx / width), r4(y0 - dy / height)]
    if abs(x1 - want[0]) > 0.0002 or abs(y1 - want[1]) > 0.0002:
        return [f"after the move at {[x1, y1]}, expected {want} (before {[x0, y0]})"]
    return []


def live(directory, out):
    events, lines, finished = load(directory, out)
    if not finished:
        return ["no finished event"]
    inputs = [e for e in lines if e.get("event") == "input"]
    failures = []
    if not inputs:
        return ["no input events"]
    if any(sorted(e) != ["clicks", "cursor", "cursorKinds", "event", "keys", "shortcuts", "ups"]
           for e in inputs):
        failures.append("an input event without exactly its six lists")
    joined = {"cursor": [], "clicks": [], "keys": [], "shortcuts": [], "cursorKinds": []}
    ups = {}
    for e in inputs:
        for key in joined:
            joined[key].extend(e[key])
        for i, up in e["ups"]:
            if i in ups:
                failures.append(f"click {i} released twice")
            ups[i] = up
    clicks = []
    for c in joined["clicks"]:
        c = dict(c)
        i = c.pop("i")
        if i in ups:
            if "up" in c:
                failures.append(f"click {i} has its up twice")
            c["up"] = ups[i]
        clicks.append(c)
    if clicks != events["clicks"]:
        failures.append(f"live clicks {clicks} != {events['clicks']}")
    for key in ("keys", "shortcuts", "cursorKinds"):
        if joined[key] != events[key]:
            failures.append(f"live {key} {joined[key]} != {events[key]}")
    # Samples after the last flush are only in the file.
    if joined["cursor"] != events["cursor"][:len(joined["cursor"])]:
        failures.append("live cursor samples differ from the file's")
    if len(joined["cursor"]) < len(events["cursor"]) - 6:
        failures.append(f"{len(joined['cursor'])} samples live of {len(events['cursor'])}")
    return failures


def runs_of(samples):
    """[(x, y), first t, count] for each stretch of samples at one place."""
    runs = []
    for t, x, y in samples:
        if runs and runs[-1][0] == (x, y):
            runs[-1][2] += 1
        else:
            runs.append([(x, y), t, 1])
    return runs


def stream(directory, out, expected, video=None, still_run=None):
    events, _, finished = load(directory, out)
    if not finished:
        return ["no finished event"]
    want = []
    for run in expected.split():
        x, y, kind, seconds = run.split(",")
        want.append(((float(x), float(y)), kind, float(seconds)))
    failures = []
    samples = events["cursor"]
    runs = runs_of(samples)
    places = [run[0] for run in runs]
    if len(places) != len(want) or any(abs(p[0] - w[0][0]) > 1e-4 or abs(p[1] - w[0][1]) > 1e-4
                                       for p, w in zip(places, want)):
        return [f"the pointer's places {places}, expected {[w[0] for w in want]}"]
    for i, ((_, first, count), (_, _, seconds)) in enumerate(zip(runs, want)):
        if seconds and abs(count / 60 - seconds) > 0.2:
            failures.append(f"run {i} at {places[i]}: {count} samples, expected {seconds} s of them")
    span = samples[-1][0] - samples[0][0]
    if span > 1 and not 55 <= (len(samples) - 1) / span <= 62:
        failures.append(f"{(len(samples) - 1) / span:.1f} samples a second")
    # Kinds: arrow until a shape is known, then each run's; each change comes with the move that
    # came with it (the shape and the place arrive in the same buffer).
    kinds = events["cursorKinds"]
    want_kinds = []
    for kind in ["arrow"] + [w[1] for w in want]:
        if not want_kinds or want_kinds[-1] != kind:
            want_kinds.append(kind)
    if [k for _, k in kinds] != want_kinds:
        failures.append(f"cursor kinds {kinds}, expected {want_kinds}")
    else:
        run = 0
        for when, kind in kinds[1:]:
            while run < len(want) and want[run][1] != kind:
                run += 1
            if run == len(want) or abs(when - runs[run][1]) > 0.12:
                failures.append(f"the kind {kind} at {when}, its move at "
                                f"{runs[run][1] if run < len(want) else None}")
    if video:
        import subprocess
        times = subprocess.run(
            ["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time",
             "-of", "csv=p=0", video], capture_output=True, text=True).stdout.split()
        still_from = runs[int(still_run)][1]
        late = [float(t) for t in times if float(t) >= still_from - 0.05]
        if late:
            failures.append(f"frames at {late} while only the pointer moved (from {still_from})")
    return failures


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    command, args = argv[1], argv[2:]
    if command == "display":
        failures = display(args[0], args[1], *map(float, args[2:]))
    elif command == "window":
        failures = window(args[0], args[1], float(args[2]), float(args[3]))
    elif command == "live":
        failures = live(args[0], args[1])
    elif command == "stream":
        failures = stream(*args)
    else:
        print(__doc__)
        return 2
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
