#!/usr/bin/python3
"""Checks of a camera recording against what the emulated camera delivered.

  check_camera.py file DIR EVENTS LOG GATE [exact]
      DIR/camera.mp4 is H.264 of the size "finished" reports, every frame decodes, and its frames
      are the frames the camera delivered (LOG: "frame SEQUENCE NANOSECONDS KIND" lines of the
      emulated camera) from the one that opened the warm-up gate on, at their own times, none
      missing but those the camera flagged or sent broken or undersized (and one in ten, for a
      busy machine). GATE "lit": the third lit frame in a
      row opens it; "late": a frame about 3 s after the first one; "first": the first frame
      (the gate was opened without one). Without "exact" a few
      frames at the end may be missing (taken while the camera was being stopped). The file
      lasts from its first frame to one frame interval after its last.
  check_camera.py previews EVENTS WIDTH HEIGHT RRGGBB MIN LOG
      at least MIN "preview" events and at most 15 a second of the camera's frames (LOG), each
      a Base64 JPEG of WIDTH x HEIGHT, and the picture's top-left quarter of that colour in the
      last one
"""
import base64
import io
import json
import sys

from check_recording import events, ffprobe, ffprobe_frames, near

TOLERANCE_S = 0.002  # the file's time base and rounding to microseconds
LOST_AT_THE_END = 5
# A frame the file is not ready for when it comes is dropped (on a machine too busy to encode in
# time); one in ten is let pass.


def delivered(log_path):
    """Frames the camera handed over: (sequence, seconds, kind)."""
    frames = []
    with open(log_path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "frame":
                frames.append((int(parts[1]), int(parts[2]) / 1e9, parts[3]))
    return frames


def gate_candidates(good, gate):
    """Indices in `good` of the frames that may open the gate, the likeliest first. The time
    limit counts from when the recorder handled the first frame, which the camera's times place
    only to within the delays of handling: any frame near three seconds may be the one."""
    if gate == "first":
        return [0]
    if gate == "lit":
        streak = 0
        for index, (_, _, kind) in enumerate(good):
            streak = streak + 1 if kind == "lit" else 0
            if streak == 3:
                return [index]
        return []
    first = good[0][1]
    late = [i for i, (_, t, _) in enumerate(good) if t - first > 3.0]
    near = [i for i, (_, t, _) in enumerate(good) if 2.8 < t - first <= 3.3]
    return late[:1] + [i for i in near if i not in late[:1]]


def match(good, start, times, exact):
    """Problems with the file's frame times against the camera's from `start` on."""
    expected = [t - good[start][1] for _, t, _ in good[start:]]
    got = [t - times[0] for t in times]
    # Every frame of the file is one of the camera's, in order.
    skipped = []
    at = 0
    for index, a in enumerate(got):
        while at < len(expected) and expected[at] < a - TOLERANCE_S:
            skipped.append(good[start + at][0])
            at += 1
        if at == len(expected) or abs(expected[at] - a) > TOLERANCE_S:
            return [f"frame {index} at {a:.4f} s is none of the camera's"]
        at += 1
    problems = []
    lost = len(expected) - at
    if lost > (0 if exact else LOST_AT_THE_END):
        problems.append(f"the last {lost} of the camera's {len(expected)} frames from the gate on "
                        f"are not in the file")
    if len(skipped) > len(expected) // 10:
        problems.append(f"frames left out: {skipped}")
    elif skipped:
        print(f"  note: frames left out (a busy machine?): {skipped}")
    return problems


def check_file(directory, events_path, log_path, gate, exact):
    problems = []
    finished = [e for e in events(events_path) if e.get("event") == "finished"]
    camera = finished[0].get("camera") if len(finished) == 1 else None
    if not camera:
        print(f"  no camera in the report: {finished}")
        return False
    video = f"{directory}/camera.mp4"
    info = ffprobe(video)
    streams = [s for s in info["streams"] if s.get("codec_type") == "video"]
    if len(streams) != 1:
        print(f"  {len(streams)} video streams")
        return False
    s = streams[0]
    for what, got, expected in (("codec", s.get("codec_name"), "h264"),
                                ("width", s.get("width"), camera["width"]),
                                ("height", s.get("height"), camera["height"]),
                                ("pixel format", s.get("pix_fmt"), "yuv420p"),
                                ("colour space", s.get("color_space"), "bt709")):
        if got != expected:
            problems.append(f"{what}: {got!r}, expected {expected!r}")

    times = [float(f["pts_time"]) for f in ffprobe_frames(video)]
    packets = int(s.get("nb_read_packets", -1))
    if len(times) != packets:
        problems.append(f"{len(times)} of {packets} frames decode")

    # Flagged, broken and undersized frames are never written.
    good = [f for f in delivered(log_path) if f[2] in ("lit", "dark")]
    starts = gate_candidates(good, gate) if good else []
    if not starts or not times:
        problems.append(f"no gate frame among {len(good)} frames, or an empty file")
    else:
        found = [match(good, start, times, exact) for start in starts]
        problems += next((p for p in found if not p), found[0])
        got = [t - times[0] for t in times]
        if len(got) >= 2:
            lasts = got[-1] + (got[-1] - got[-2])
            duration = float(info["format"].get("duration", "nan"))
            if not abs(duration - lasts) <= 0.02:
                problems.append(f"duration {duration}, expected {lasts:.4f}")
    for p in problems:
        print("  " + p)
    return not problems


def check_previews(events_path, width, height, colour, least, log_path):
    from PIL import Image  # python3-pil
    previews = [e for e in events(events_path) if e.get("event") == "preview"]
    frames = delivered(log_path)
    most = 15 * (frames[-1][1] - frames[0][1]) + 1 if frames else 0
    if not least <= len(previews) <= most:
        print(f"  {len(previews)} previews, expected {least} to {most:.0f}")
        return False
    for e in previews:
        if sorted(e) != ["event", "jpeg"]:
            print(f"  keys {sorted(e)}")
            return False
        data = base64.b64decode(e["jpeg"], validate=True)
        image = Image.open(io.BytesIO(data))
        if data[:2] != b"\xff\xd8" or image.format != "JPEG" or image.size != (width, height):
            print(f"  a preview is {image.format} {image.size}")
            return False
    image = Image.open(io.BytesIO(base64.b64decode(previews[-1]["jpeg"]))).convert("RGB")
    got = image.getpixel((width // 4, height // 4))
    if not near(got, colour):
        print(f"  the last preview's top-left quarter is {bytes(got).hex()}, expected {colour}")
        return False
    return True


def main(argv):
    if argv[1] == "file":
        return check_file(argv[2], argv[3], argv[4], argv[5], argv[6:] == ["exact"])
    if argv[1] == "previews":
        return check_previews(argv[2], int(argv[3]), int(argv[4]), argv[5], int(argv[6]),
                              argv[7])
    raise SystemExit(f"unknown command {argv[1]}")


if __name__ == "__main__":
    sys.exit(0 if main(sys.argv) else 1)
