#!/usr/bin/python3
"""Helpers for the otterlens end-to-end script.

    check_scan.py expect OUT EXPR          events in OUT (JSON lines) satisfy EXPR
                                           (events_of(PATH) gives another output's events)
    check_scan.py fixtures OUTDIR FIXDIR   scan-image results against the planted items
    check_scan.py screens OUTDIR SCREENDIR  the same, per set of generated screens (a report)
    check_scan.py render OUT.png W H SIZE TEXT...   black text lines on white
    check_scan.py stream [--pieces 5,7] [--pause S] ITEM...   frame messages to stdout
        ITEM: file=PATH@T | empty@T | random=N@T | nan | raw=HEX
    check_scan.py bomb OUT.png W H   a grey PNG that declares W x H and holds one row of pixels
"""

import collections
import difflib
import json
import math
import os
import random
import struct
import sys
import time
import zlib


def load_events(path):
    events = []
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        raise SystemExit(f"{path}: output does not end with a line feed")
    for line in data.decode("utf-8").splitlines():
        event = json.loads(line)
        if not isinstance(event, dict) or "event" not in event:
            raise SystemExit(f"{path}: not an event: {line}")
        events.append(event)
    return events


def expect(path, expr):
    ev = load_events(path)
    frames = [e for e in ev if e["event"] == "frame"]
    names = {
        "ev": ev,
        "frames": frames,
        "first": ev[0] if ev else None,
        "last": ev[-1] if ev else None,
        "kinds": lambda f: sorted(s["kind"] for s in f["sensitive"]),
        "texts": lambda f: [s["text"] for s in f["sensitive"]],
        "is_box": lambda b: isinstance(b, list) and len(b) == 4
        and all(isinstance(v, (int, float)) and round(v, 4) == v for v in b),
        "math": math,
        "events_of": load_events,
    }
    try:
        ok = eval(expr, names)
    except Exception as error:  # a malformed event counts as a failure
        ok = False
        print(f"    {type(error).__name__}: {error}")
    if not ok:
        text = "\n".join(json.dumps(e, ensure_ascii=False)[:300] for e in ev[:12])
        print(f"    expected: {expr}\n    got:\n{text}")
        return 1
    return 0


def intersection(a, b):
    w = max(0.0, min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0]))
    h = max(0.0, min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1]))
    return w * h


def iou(a, b):
    inter = intersection(a, b)
    union = a[2] * a[3] + b[2] * b[3] - inter
    return inter / union if union > 0 else 0.0


def masks_planted(reported, planted):
    """A reported box that covers a planted item, if only in part: a piece of a token read
    apart from the rest still masks sensitive text."""
    return iou(reported, planted) >= 0.1 or \
        intersection(reported, planted) >= 0.5 * reported[2] * reported[3] > 0


# Just under what the recogniser reaches today on the committed fixtures (114 items: all found,
# 105 exact, nothing stray), so that two misses, three more misreadings or any stray hit fail.
# The goal is printed beside them.
FOUND_FLOOR = 0.99
EXACT_FLOOR = 0.9
EXTRA_CEILING = 0


def scanned_frame(outdir, name, truth):
    """The last event of NAME's scan if it is a frame of the picture's size, else None."""
    out = load_events(os.path.join(outdir, name + ".out"))
    frame = out[-1] if out else {}
    if frame.get("event") != "frame" or frame.get("width") != truth["width"] \
            or frame.get("height") != truth["height"]:
        return None
    return frame


def match(truth, frame):
    """The planted items against a frame's reports: (found, missing, extra), found as pairs of
    an item and the same-kind report that overlaps it most (IoU >= 0.5), extra the reports
    that mask no planted item."""
    found, missing = [], []
    reports = frame["sensitive"]
    for item in truth["items"]:
        same_kind = [s for s in reports if s["kind"] == item["kind"]]
        best = max(same_kind, key=lambda s: iou(s["box"], item["box"]), default=None)
        if best is None or iou(best["box"], item["box"]) < 0.5:
            missing.append(item)
        else:
            found.append((item, best))
    extra = [s for s in reports
             if not any(masks_planted(s["box"], item["box"]) for item in truth["items"])]
    return found, missing, extra


def fixtures(outdir, fixdir):
    names = sorted(n[:-4] for n in os.listdir(fixdir) if n.endswith(".png")
                   and os.path.exists(os.path.join(fixdir, n[:-4] + ".json")))
    if not names:
        print("    no fixtures found")
        return 1
    total = exact = 0
    unscanned, missing, inexact, extra = [], [], [], []
    for name in names:
        with open(os.path.join(fixdir, name + ".json")) as f:
            truth = json.load(f)
        frame = scanned_frame(outdir, name, truth)
        total += len(truth["items"])
        if frame is None:
            unscanned.append(f"{name}: no frame of {truth['width']}x{truth['height']}")
            missing += [f"{name}: {item['kind']} {item['text']!r}" for item in truth["items"]]
            continue
        found, lost, stray = match(truth, frame)
        missing += [f"{name}: {item['kind']} {item['text']!r}" for item in lost]
        for item, best in found:
            if best["text"] == item["text"]:
                exact += 1
            else:
                inexact.append(f"{name}: {item['text']!r} read as {best['text']!r}")
        extra += [f"{name}: {s['kind']} {s['text']!r}" for s in stray]
    for line in unscanned:
        print(f"    {line}")
    for line in missing:
        print(f"    not found: {line}")
    for line in inexact:
        print(f"    not exact: {line}")
    for line in extra:
        print(f"    not sensitive but reported: {line}")
    found_share = (total - len(missing)) / total if total else 1.0
    exact_share = exact / total if total else 1.0
    print(f"    {len(names)} fixtures, {total} items: {total - len(missing)} found "
          f"({found_share:.1%}), {exact} exact ({exact_share:.1%}), "
          f"{len(extra)} not sensitive but reported")
    print(f"    floors: {FOUND_FLOOR:.1%} found, {EXACT_FLOOR:.1%} exact, at most {EXTRA_CEILING} "
          f"not sensitive; goal: every item found, at least 90 % exact, nothing that is not "
          f"sensitive")
    return 0 if not unscanned and found_share >= FOUND_FLOOR and exact_share >= EXACT_FLOOR \
        and len(extra) <= EXTRA_CEILING else 1


def misreading(planted, read):
    """How READ differs from PLANTED: "cut short", "ran on", or the changed pieces
    ("l>1" a glyph read as another, "-x" a glyph lost, "+x" one added)."""
    if read in planted:
        return ["cut short"]
    if planted in read:
        return ["ran on"]
    changes = []
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, planted, read,
                                                       autojunk=False).get_opcodes():
        if tag == "replace":
            changes.append(f"{planted[i1:i2]}>{read[j1:j2]}")
        elif tag == "delete":
            changes.append(f"-{planted[i1:i2]}")
        elif tag == "insert":
            changes.append(f"+{read[j1:j2]}")
    return changes


SCREEN_SETS = ["tuning", "held-out font", "held-out layout", "ordinary"]


def screens(outdir, screendir):
    """Per set of generated screens (see tests/fixtures/generate_screens.py): items found, exact
    readings, reports that mask nothing planted, and what was missed or misread. A measurement:
    fails only when a screen was not scanned."""
    names = sorted(n[:-5] for n in os.listdir(screendir) if n.endswith(".json"))
    if not names:
        print("    no screens found")
        return 1
    sets = {}
    changes = collections.Counter()
    unscanned = []
    for name in names:
        with open(os.path.join(screendir, name + ".json")) as f:
            truth = json.load(f)
        row = truth["set"] + (" (held out)" if truth["set"] == "ordinary" and truth["heldOut"]
                              else "")
        tally = sets.setdefault(row, dict(screens=0, items=0, found=0, exact=0, lines=[],
                                          extra=0))
        tally["screens"] += 1
        tally["items"] += len(truth["items"])
        frame = scanned_frame(outdir, name, truth)
        if frame is None:
            unscanned.append(name)
            tally["lines"] += [f"not scanned: {name}"]
            continue
        found, lost, stray = match(truth, frame)
        tally["found"] += len(found)
        tally["extra"] += len(stray)
        for item in lost:
            tally["lines"].append(f"not found: {name}: {item['kind']} {item['text']!r}")
        for item, best in found:
            if best["text"] == item["text"]:
                tally["exact"] += 1
                continue
            how = misreading(item["text"], best["text"])
            changes.update(how)
            tally["lines"].append(f"misread: {name}: {item['kind']} {item['text']!r} as "
                                  f"{best['text']!r} [{' '.join(how)}]")
        for s in stray:
            tally["lines"].append(f"false positive: {name}: {s['kind']} {s['text']!r}")
    order = sorted(sets, key=lambda r: (SCREEN_SETS.index(r.split(" (")[0]), r))
    for row in order:
        t = sets[row]
        items = t["items"]
        share = (lambda n: f" ({n / items:.1%})") if items else (lambda n: "")
        print(f"    {row}: {t['screens']} screens, {items} items: {t['found']} found"
              f"{share(t['found'])}, {t['exact']} exact{share(t['exact'])}, "
              f"{t['extra']} false positives")
    for row in order:
        if sets[row]["lines"]:
            print(f"  {row}:")
            for line in sets[row]["lines"]:
                print(f"    {line}")
    if changes:
        print("  changes in misread items, most common first:")
        print("    " + ", ".join(f"{how} x{n}" for how, n in changes.most_common()))
    return 1 if unscanned else 0


def render(out, width, height, size, lines):
    from PIL import Image, ImageDraw, ImageFont
    font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", int(size))
    image = Image.new("RGB", (int(width), int(height)), "white")
    draw = ImageDraw.Draw(image)
    y = int(size)
    for line in lines:
        draw.text((int(size), y), line, fill="black", font=font)
        y += int(size) * 2
    image.save(out)
    return 0


def bomb(out, width, height):
    """A decompression bomb's header: a valid PNG declaring width x height (8-bit grey) whose
    compressed data is a few bytes, the first row; a decoder that trusts the header sets aside
    width x height bytes or more before it finds the data short."""
    width, height = int(width), int(height)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    data = zlib.compress(b"\0" * (1 + width), 9)
    with open(out, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data)
                + chunk(b"IEND", b""))
    return 0


def stream(args):
    pieces, pause = [], 0.0
    data = bytearray()
    rng = random.Random(7)
    while args:
        arg = args.pop(0)
        if arg == "--pieces":
            pieces = [int(n) for n in args.pop(0).split(",")]
        elif arg == "--pause":
            pause = float(args.pop(0))
        elif arg.startswith("raw="):
            data += bytes.fromhex(arg[4:])
        elif arg == "nan":
            data += struct.pack(">I", 0) + struct.pack("<d", float("nan"))
        else:
            what, t = arg.rsplit("@", 1)
            if what.startswith("file="):
                with open(what[5:], "rb") as f:
                    payload = f.read()
            elif what.startswith("random="):
                payload = bytes(rng.randrange(256) for _ in range(int(what[7:])))
            elif what == "empty":
                payload = b""
            else:
                raise SystemExit(f"unknown item {arg}")
            data += struct.pack(">I", len(payload)) + struct.pack("<d", float(t)) + payload
    out = sys.stdout.buffer
    at = 0
    for size in pieces:
        out.write(data[at:at + size])
        out.flush()
        at += size
        time.sleep(pause)
    out.write(data[at:])
    out.flush()
    return 0


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "expect":
        return expect(args[0], args[1])
    if command == "fixtures":
        return fixtures(args[0], args[1])
    if command == "screens":
        return screens(args[0], args[1])
    if command == "render":
        return render(args[0], args[1], args[2], args[3], args[4:])
    if command == "stream":
        return stream(args)
    if command == "bomb":
        return bomb(args[0], args[1], args[2])
    raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    sys.exit(main())
