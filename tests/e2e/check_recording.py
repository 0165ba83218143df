#!/usr/bin/python3
"""Checks of ottercap's output for the end-to-end script.

  check_recording.py expect EVENTS EXPR    EXPR (Python) holds for the events; names: ev (list of
                                           event objects), names (their "event" values), last
                                           (the last event), one(name) (the only event of a name),
                                           warnings (the warnings' messages),
                                           picture(url) (a data URL decoded: format, size,
                                           getpixel), near(rgb, RRGGBB) (within the tolerance)
  check_recording.py probe VIDEO EVENTS    the video matches the "finished" event and the
                                           encoder settings (H.264 High, no B-frames, BT.709)
  check_recording.py colour VIDEO X Y RRGGBB [first|last|all]
                                           the pixel at X, Y of those frames has that colour
  check_recording.py only VIDEO X Y W H RRGGBB
                                           in every frame, every pixel of that rectangle (a
                                           grid of every third pixel) has that colour
  check_recording.py varied VIDEO COLOURS [REPEATS]
                                           every frame shows at least COLOURS colours (a grid
                                           of samples) and nearly every frame differs from the
                                           one before (at most the fraction REPEATS, 0.1 unless
                                           told, repeats it): a live picture, not a flat or
                                           frozen one
  check_recording.py audio TRACK CHANNELS FREQUENCY PEAK
                                           an AAC track at 48 kHz with that many channels whose
                                           first channel carries a tone of about that frequency
                                           and peak
  check_recording.py sync DIR EVENTS X Y RRGGBB
                                           the click in DIR/system.m4a, placed by its "offset",
                                           comes within 40 ms of the first video frame whose
                                           pixel X, Y turned RRGGBB
"""
import base64
import io
import json
import subprocess
import sys

TOLERANCE = 40  # 4:2:0 subsampling and video range move a solid colour a little


def events(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def picture(url):
    from PIL import Image  # python3-pil
    kind, _, data = url.partition(";base64,")
    if kind not in ("data:image/jpeg", "data:image/png"):
        raise ValueError(f"not a picture data URL: {url[:40]}")
    image = Image.open(io.BytesIO(base64.b64decode(data, validate=True)))
    image.load()
    return image


def near(rgb, hexcolour):
    want = tuple(int(hexcolour[i:i + 2], 16) for i in (0, 2, 4))
    return all(abs(a - b) <= TOLERANCE for a, b in zip(rgb[:3], want))


def expect(path, expr):
    ev = events(path)
    names = [e.get("event") for e in ev]

    def one(name):
        found = [e for e in ev if e.get("event") == name]
        if len(found) != 1:
            raise AssertionError(f"{len(found)} events named {name!r}")
        return found[0]

    scope = {"ev": ev, "names": names, "last": ev[-1] if ev else None, "one": one,
             "warnings": [e.get("message") for e in ev if e.get("event") == "warning"],
             "picture": picture, "near": near}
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


def only(video, x, y, w, h, hexcolour):
    fw, fh, frames = frames_rgb(video)
    if not frames:
        print("  no frames decoded")
        return False
    want = tuple(int(hexcolour[i:i + 2], 16) for i in (0, 2, 4))
    low = [max(0, c - TOLERANCE) for c in want]
    high = [min(255, c + TOLERANCE) for c in want]
    for index, frame in enumerate(frames):
        for py in range(y, y + h, 3):
            row = frame[(py * fw + x) * 3:(py * fw + x + w) * 3]
            for channel in range(3):
                values = row[channel::9]
                if min(values) < low[channel] or max(values) > high[channel]:
                    px = x + 3 * next(i for i, v in enumerate(values)
                                      if not low[channel] <= v <= high[channel])
                    got = frame[(py * fw + px) * 3:(py * fw + px) * 3 + 3]
                    print(f"  frame {index} of {len(frames)}: pixel {px},{py} is "
                          f"{bytes(got).hex()}, expected {hexcolour}")
                    return False
    return True


def varied(video, colours, repeats=0.1):
    w, h, frames = frames_rgb(video)
    if len(frames) < 2:
        print(f"  {len(frames)} frames decoded")
        return False
    grid = [((y * h // 16) * w + x * w // 16) * 3 for y in range(16) for x in range(16)]
    ok = True
    for index, frame in enumerate(frames):
        seen = {frame[o:o + 3] for o in grid}
        if len(seen) < colours:
            print(f"  frame {index} of {len(frames)}: {len(seen)} colours sampled")
            ok = False
            break
    # A variable-rate file holds a frame only when the picture changed; a repeated picture
    # decodes with a little coding noise, a change moves some pixel by much more.
    def changed(a, b):
        return any(abs(x - y) > 48 for x, y in zip(a[::22], b[::22]))
    same = sum(1 for a, b in zip(frames, frames[1:]) if not changed(a, b))
    if same > int((len(frames) - 1) * repeats):
        print(f"  {same} of {len(frames) - 1} frames repeat the one before")
        ok = False
    return ok


def decode_audio(track):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", track, "-f", "f32le", "-af", "pan=mono|c0=c0",
                          "-ar", "48000", "-"], capture_output=True, check=True).stdout
    import array
    values = array.array("f")
    values.frombytes(raw[:len(raw) // 4 * 4])
    return values


def audio(track, channels, frequency, peak):
    info = ffprobe(track)
    streams = [s for s in info["streams"] if s.get("codec_type") == "audio"]
    problems = []
    if len(streams) != 1:
        print(f"  {len(streams)} audio streams")
        return False
    s = streams[0]
    if s.get("codec_name") != "aac":
        problems.append(f"codec {s.get('codec_name')}")
    if int(s.get("sample_rate", 0)) != 48000:
        problems.append(f"sample rate {s.get('sample_rate')}")
    if int(s.get("channels", 0)) != channels:
        problems.append(f"{s.get('channels')} channels, expected {channels}")
    values = decode_audio(track)
    middle = values[len(values) // 4: len(values) * 3 // 4]
    if len(middle) < 4800:
        problems.append(f"only {len(values)} samples")
    else:
        got_peak = max(abs(v) for v in middle)
        crossings = sum(1 for a, b in zip(middle, middle[1:]) if (a < 0) != (b < 0))
        got_frequency = crossings / 2 / (len(middle) / 48000)
        if abs(got_peak - peak) > 0.1 * max(peak, 0.1):
            problems.append(f"peak {got_peak:.3f}, expected {peak}")
        if abs(got_frequency - frequency) > 0.05 * frequency:
            problems.append(f"frequency {got_frequency:.1f} Hz, expected {frequency}")
    for p in problems:
        print("  " + p)
    return not problems


def sync(directory, events_path, x, y, hexcolour):
    fin = [e for e in events(events_path) if e.get("event") == "finished"][0]
    if "system" not in fin["audio"]:
        print("  no system track reported")
        return False
    values = decode_audio(f"{directory}/system.m4a")
    loud = next((i for i, v in enumerate(values) if abs(v) > 0.3), None)
    if loud is None:
        print("  no click in the system track")
        return False
    click = loud / 48000 + fin["audio"]["system"]["offset"]
    video = f"{directory}/video.mp4"
    times = [float(f["pts_time"]) for f in ffprobe_frames(video)]
    w, h, frames = frames_rgb(video)
    want = tuple(int(hexcolour[i:i + 2], 16) for i in (0, 2, 4))
    change = None
    for t, frame in zip(times, frames):
        offset = (y * w + x) * 3
        got = tuple(frame[offset:offset + 3])
        if all(abs(a - b) <= TOLERANCE for a, b in zip(got, want)):
            change = t
            break
    if change is None:
        print("  the colour never changed in the video")
        return False
    print(f"  click at {click:.4f} s, colour change at {change:.4f} s: "
          f"{(click - change) * 1000:+.1f} ms")
    return abs(click - change) <= 0.040


def ffprobe_frames(video):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "frame=pts_time", "-of", "json", video],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)["frames"]


def main(argv):
    command = argv[1]
    if command == "expect":
        return expect(argv[2], argv[3])
    if command == "probe":
        return probe(argv[2], argv[3])
    if command == "colour":
        return colour(argv[2], int(argv[3]), int(argv[4]), argv[5],
                      argv[6] if len(argv) > 6 else "all")
    if command == "only":
        return only(argv[2], *map(int, argv[3:7]), argv[7])
    if command == "varied":
        return varied(argv[2], int(argv[3]), float(argv[4]) if len(argv) > 4 else 0.1)
    if command == "audio":
        return audio(argv[2], int(argv[3]), float(argv[4]), float(argv[5]))
    if command == "sync":
        return sync(argv[2], argv[3], int(argv[4]), int(argv[5]), argv[6])
    raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    sys.exit(0 if main(sys.argv) else 1)
