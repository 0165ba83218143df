#!/usr/bin/python3
"""Checks of a live stream an ottercap run wrote, against the run's events and files.

  check_live.py STREAM EVENTS [--dropped] [--file VIDEO]

Always: the stream parses whole, starts with a configuration and a key frame at time 0, its
timestamps never go back, key frames come at least once a second (unless frames were dropped),
and ffmpeg decodes every frame. Without --dropped every frame of the file was streamed; with
it, frames were dropped while the reader was away and streaming resumed at a key frame.
--file: the video file holds every frame "finished" counts.
Prints the failures; exit 0 when there are none.
"""
import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_stream  # noqa: E402


def finished_event(path):
    for line in open(path, encoding="utf-8"):
        event = json.loads(line)
        if event.get("event") == "finished":
            return event
    return None


def file_packets(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
         "stream=nb_read_packets", "-of", "csv=p=0", path],
        capture_output=True, text=True, check=False).stdout.strip()
    return int(out) if out.isdigit() else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("stream")
    parser.add_argument("events")
    parser.add_argument("--dropped", action="store_true")
    parser.add_argument("--file")
    args = parser.parse_args()
    failures = []
    data = open(args.stream, "rb").read()
    try:
        messages = live_stream.parse(data)
    except (live_stream.Malformed, live_stream.Truncated) as problem:
        print(f"stream: {problem}")
        return 1
    frames = [m for m in messages if m["type"] == live_stream.FRAME]
    finished = finished_event(args.events)
    if finished is None:
        failures.append("no finished event")
    if len(frames) < 2:
        failures.append(f"only {len(frames)} frames streamed")
    else:
        if messages[0]["type"] != live_stream.CONFIGURATION or not messages[1].get("key"):
            failures.append("the stream does not start with a configuration and a key frame")
        if frames[0]["timestamp"] != 0:
            failures.append(f"first timestamp {frames[0]['timestamp']}")
        times = [f["timestamp"] for f in frames]
        if any(b < a for a, b in zip(times, times[1:])):
            failures.append("timestamps go back")
        decoded, errors = live_stream.ffmpeg_decode(live_stream.to_annexb(messages))
        if decoded != len(frames) or errors:
            failures.append(f"ffmpeg decoded {decoded} of {len(frames)}: {errors[:200]}")
        gaps = [b - a for a, b in zip(times, times[1:])]
        if args.dropped:
            # The reader's pause shows as the longest gap; the frame after it is a key frame.
            longest = max(range(len(gaps)), key=lambda n: gaps[n])
            if gaps[longest] < 1:
                failures.append(f"no frames were dropped (longest gap {gaps[longest]:.2f} s)")
            elif not frames[longest + 1]["key"]:
                failures.append("streaming did not resume at a key frame")
            if finished and len(frames) >= finished["frames"]:
                failures.append(f"{len(frames)} frames streamed of {finished['frames']} recorded")
        else:
            # Every frame that is not a key frame lies within a second of the last key frame.
            last_key, longest = 0.0, 0.0
            for f in frames:
                if f["key"]:
                    last_key = f["timestamp"]
                else:
                    longest = max(longest, f["timestamp"] - last_key)
            if longest > 1.0 + 1e-3:
                failures.append(f"a frame {longest:.3f} s after the last key frame")
            if finished and finished["frames"] and len(frames) != finished["frames"]:
                failures.append(f"{len(frames)} frames streamed, {finished['frames']} recorded")
    if args.file and finished:
        packets = file_packets(args.file)
        if packets != finished["frames"]:
            failures.append(f"the file holds {packets} frames, finished says {finished['frames']}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
