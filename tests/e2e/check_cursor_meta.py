#!/usr/bin/python3
"""Checks what pipewire_cursor_probe read from a pipewire_video_source against what the source
says it did (its --cursor-script steps with their stream times).

  check_cursor_meta.py SOURCE_OUTPUT PROBE_OUTPUT metadata|refused|plain

metadata: the probe took the cursor metadata. Every buffer must show the cursor the steps had set
by its pts (shown or not, position), the bitmap must go out once per shape change, in the first
buffer that shows the cursor after it, with that shape's size, hot spot and pixels, and no other
buffer may carry a bitmap or a hot spot; each step that changed the cursor must have a
cursor-only buffer of its own, and no picture may come between "still" and "animate".
refused: the probe did not take it: no buffer carries it, and none is without a picture.
plain: the source had no script: only pictures, no cursor metadata, no step lines.
Prints what failed and exits 1, or prints a summary.
"""
import re
import sys

# Buffers within this of a step (both clocks printed to the microsecond) are not judged.
ROUNDING = 2e-6


def fail(message):
    print(message)
    sys.exit(1)


def read_source(path):
    zero, cursor_meta, steps = None, None, []
    for line in open(path, encoding="utf-8"):
        words = line.split()
        if words[:1] == ["streaming"] and zero is None:
            zero, cursor_meta = float(words[1]), words[3]
        elif words[:1] == ["cursor"]:
            steps.append((float(words[1]), words[2], words[3:]))
    return zero, cursor_meta, steps


def read_probe(path):
    buffers = []
    pattern = re.compile(
        r"buffer (\S+) pts (\S+) seq \S+ picture ([01]) cursor (absent|0|(\d+) at (-?\d+) (-?\d+) "
        r"hotspot (-?\d+) (-?\d+) bitmap (none|empty|invalid|(\d+)x(\d+) (\S+) ([0-9a-f]{8})))$")
    for line in open(path, encoding="utf-8"):
        if not line.startswith("buffer "):
            continue
        m = pattern.match(line.strip())
        if not m:
            fail("probe line not understood: %s" % line.strip())
        b = {"pts": float(m[2]), "picture": m[3] == "1", "meta": m[4] != "absent",
             "shown": m[5] is not None}
        if b["shown"]:
            b.update(pos=(int(m[6]), int(m[7])), hot=(int(m[8]), int(m[9])), bitmap=m[10])
            if m[11]:
                b["bitmap"] = (int(m[11]), int(m[12]), m[13], m[14])
        buffers.append(b)
    return buffers


def check_metadata(zero, cursor_meta, steps, buffers):
    if cursor_meta != "yes":
        fail("the source says the reader did not take the cursor metadata (%s)" % cursor_meta)
    shapes = {}
    for _, kind, args in steps:
        if kind == "shape":
            w, h = args[1].split("x")
            shapes[args[0]] = (int(w), int(h), int(args[3]), int(args[4]), args[6])
    if "left_ptr" not in shapes:
        fail("the script never names left_ptr, the first shape; its bitmap is not known here")

    # Steps applied together share a time: the cursor after each such instant, and what a reader
    # sees of it (nothing while hidden).
    instants = []  # [t, kinds, shown, position, shape, still, gliding]
    shown, pos, shape, still, glide_end = False, (0, 0), "left_ptr", False, -1.0
    for t, kind, args in steps:
        if not instants or instants[-1][0] != t:
            instants.append([t, []])
        if kind == "move":
            shown, pos = True, (int(args[0]), int(args[1]))
        elif kind == "hide":
            shown = False
        elif kind == "show":
            shown = True
        elif kind == "shape":
            shape = args[0]
        elif kind in ("still", "animate"):
            still = kind == "still"
        elif kind == "glide":
            glide_end = t + float(args[2]) + 0.05
        instants[-1][1:] = [instants[-1][1] + [kind], shown, pos, shape, still, t <= glide_end]

    def seen(state):
        return (state[2], state[3], state[4]) if state[2] else None

    shape, pending, bitmaps, judged = "left_ptr", True, [], 0
    for b in buffers:
        t = b["pts"] - zero
        if not b["meta"]:
            fail("a buffer at %.6f has no cursor metadata" % t)
        if any(abs(t - i[0]) <= ROUNDING for i in instants):
            continue
        now = [i for i in instants if i[0] < t]
        state = now[-1] if now else [0, [], False, (0, 0), "left_ptr", False, False]
        if state[4] != shape:
            shape, pending = state[4], True
        judged += 1
        if b["shown"] != state[2] or (state[2] and b["pos"] != state[3]):
            fail("the buffer at %.6f shows %s, the steps say %s" % (
                t, b["pos"] if b["shown"] else "no cursor", state[3] if state[2] else "no cursor"))
        if state[5] and b["picture"]:
            fail("a picture at %.6f, while the screen is still" % t)
        if not b["shown"]:
            continue
        if pending:
            w, h, hx, hy, hash_ = shapes[shape]
            if b["bitmap"] != (w, h, "RGBA", hash_) or b["hot"] != (hx, hy):
                fail("the buffer at %.6f should carry %s (%dx%d RGBA %s, hot spot %d %d); it "
                     "has bitmap %s, hot spot %s" % (t, shape, w, h, hash_, hx, hy, b["bitmap"],
                                                     b["hot"]))
            bitmaps.append(shape)
            pending = False
        elif b["bitmap"] != "none" or b["hot"] != (0, 0):
            fail("the buffer at %.6f carries bitmap %s, hot spot %s, for an unchanged shape" % (
                t, b["bitmap"], b["hot"]))

    # A change the reader can see goes out at once, before the next one: a buffer of its own
    # (cursor-only unless a picture was due). A busy machine may merge a few of a glide's moves.
    missed, glide_moves, glide_missed = [], 0, 0
    for k, i in enumerate(instants):
        before = instants[k - 1] if k else [0, [], False, (0, 0), "left_ptr", False, False]
        if seen(before) == seen(i):
            continue
        until = instants[k + 1][0] if k + 1 < len(instants) else float("inf")
        got = any(i[0] + ROUNDING < b["pts"] - zero < until - ROUNDING for b in buffers)
        if i[6] and i[1] == ["move"]:
            glide_moves += 1
            glide_missed += not got
        elif not got:
            missed.append("%s at %.6f" % ("+".join(i[1]), i[0]))
    if missed:
        fail("no buffer of their own for: %s" % ", ".join(missed))
    if glide_missed > glide_moves // 5:
        fail("%d of a glide's %d moves had no buffer of their own" % (glide_missed, glide_moves))
    return judged, bitmaps


def main():
    source_path, probe_path, mode = sys.argv[1:4]
    zero, cursor_meta, steps = read_source(source_path)
    buffers = read_probe(probe_path)
    if not buffers:
        fail("the probe read no buffers")
    pictures = sum(b["picture"] for b in buffers)
    cursor_only = len(buffers) - pictures
    if mode == "plain":
        if steps or zero is not None:
            fail("the source printed cursor lines without a script")
        if cursor_only or any(b["meta"] for b in buffers):
            fail("%d cursor-only buffers, %d with cursor metadata, without a script" % (
                cursor_only, sum(b["meta"] for b in buffers)))
        print("%d pictures, no cursor metadata" % pictures)
        return
    if zero is None:
        fail("the source never said it was streaming")
    if mode == "refused":
        if cursor_meta != "no":
            fail("the source says the reader took the cursor metadata")
        if cursor_only or any(b["meta"] for b in buffers):
            fail("%d cursor-only buffers, %d with cursor metadata, for a reader that did not "
                 "ask for it" % (cursor_only, sum(b["meta"] for b in buffers)))
        print("%d pictures, no cursor metadata, %d steps" % (pictures, len(steps)))
        return
    judged, bitmaps = check_metadata(zero, cursor_meta, steps, buffers)
    print("%d buffers (%d pictures, %d cursor-only), %d judged, %d steps, bitmaps: %s" % (
        len(buffers), pictures, cursor_only, judged, len(steps), " ".join(bitmaps)))


if __name__ == "__main__":
    main()
