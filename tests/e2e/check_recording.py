#!/usr/bin/python3
"""Checks of ottercap's output for the end-to-end script.

  check_recording.py expect EVENTS EXPR    EXPR (Python) holds for the events; names: ev (list of
                                           event objects), names (their "event" values), last
                                           (the last event), one(name) (the only event of a name)
  check_recording.py probe VIDEO EVENTS    the video matches the "finished" event and the
                                           encoder settings (H.264 High, no B-frames, BT.709)
  check_recording.py colour VIDEO X Y RRGGBB [first|last|all]
                                           the pixel at X, Y of those frames has that colour
"""
import json
import subprocess
import sys

TOLERANCE = 40  # 4:2:0 subsampling and video range move a solid colour a little


def events(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def expect(path, expr):
    ev = events(path)
    names = [e.get("event") for e in ev]

    def one(name):
        found = [e for e in ev if e.get("event") == name]
        if len(found) != 1:
            raise AssertionError(f"{len(found)} events named {name!r}")
        return found[0]

    scope = {"ev": ev, "names": names, "last": ev[-1] if ev else None, "one": one}
    try:
        ok = eval(expr, scope)
    except Exception as error:  # a failed lookup is a failed check
        ok = False
        print(f"  {type(error).__name__}: {error}")
    if not ok:
        print(f"  expected: {expr}")
        for e in ev[:12]:
            print(f"  got: {json.dumps(e, ensure_ascii=False)[:300]}")
    return ok


def ffprobe(video):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-count_packets", "-show_streams", "-show_format",
         "-of", "json", video], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def probe(video, events_path):
    finished = [e for e in events(events_path) if e.get("event") == "finished"]
    if len(finished) != 1:
        print("  no single finished event")
        return False
    fin = finished[0]
    info = ffprobe(video)
    streams = [s for s in info["streams"] if s.get("codec_type") == "video"]
    if len(streams) != 1:
        print(f"  {len(streams)} video streams")
        return False
    s = streams[0]
    problems = []

    def want(what, got, expected):
        if got != expected:
            problems.append(f"{what}: {got!r}, expected {expected!r}")

    want("codec", s.get("codec_name"), "h264")
    want("profile", s.get("profile"), "High")
    want("B-frames", s.get("has_b_frames"), 0)
    want("width", s.get("width"), fin["width"])
    want("height", s.get("height"), fin["height"])
    want("pixel format", s.get("pix_fmt"), "yuv420p")
    want("range", s.get("color_range"), "tv")
    for key in ("color_space", "color_transfer", "color_primaries"):
        want(key, s.get(key), "bt709")
    want("packets", int(s.get("nb_read_packets", -1)), fin["frames"])
    duration = float(info["format"].get("duration", "nan"))
    if not abs(duration - fin["duration"]) <= 0.1:
        problems.append(f"duration {duration}, reported {fin['duration']}")
    for p in problems:
        print("  " + p)
    return not problems


def frames_rgb(video):
    info = ffprobe(video)
    s = [s for s in info["streams"] if s.get("codec_type") == "video"][0]
    w, h = s["width"], s["height"]
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", video, "-vsync", "passthrough", "-f", "rawvideo",
         "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    size = w * h * 3
    return w, h, [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def colour(video, x, y, hexcolour, which="all"):
    w, h, frames = frames_rgb(video)
    if not frames:
        print("  no frames decoded")
        return False
    want = tuple(int(hexcolour[i:i + 2], 16) for i in (0, 2, 4))
    chosen = {"first": frames[:1], "last": frames[-1:], "all": frames}[which]
    ok = True
    for index, frame in enumerate(chosen):
        offset = (y * w + x) * 3
        got = tuple(frame[offset:offset + 3])
        if any(abs(a - b) > TOLERANCE for a, b in zip(got, want)):
            print(f"  frame {index} of {len(chosen)}: pixel {x},{y} is {bytes(got).hex()}, "
                  f"expected {hexcolour}")
            ok = False
            break
    return ok


def main(argv):
    command = argv[1]
    if command == "expect":
        return expect(argv[2], argv[3])
    if command == "probe":
        return probe(argv[2], argv[3])
    if command == "colour":
        return colour(argv[2], int(argv[3]), int(argv[4]), argv[5],
                      argv[6] if len(argv) > 6 else "all")
    raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    sys.exit(0 if main(sys.argv) else 1)
