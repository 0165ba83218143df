#!/usr/bin/python3
"""Reads a live stream from standard input into a file, as a parent would, with the ways a
parent can misbehave.

  live_reader.py OUT [--pause-after S --pause-for P] [--close-after S]

--pause-after/--pause-for: stop reading S seconds after the first byte, for P seconds, then
drain. --close-after: close the descriptor S seconds after the first byte and exit.
"""
import argparse
import os
import select
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--pause-after", type=float)
    parser.add_argument("--pause-for", type=float, default=0)
    parser.add_argument("--close-after", type=float)
    args = parser.parse_args()
    fd = sys.stdin.fileno()
    first = None
    paused = False
    with open(args.out, "wb") as out:
        while True:
            if first is not None:
                elapsed = time.monotonic() - first
                if args.close_after is not None and elapsed >= args.close_after:
                    os.close(fd)
                    return 0
                if args.pause_after is not None and not paused and elapsed >= args.pause_after:
                    paused = True
                    time.sleep(args.pause_for)
            ready, _, _ = select.select([fd], [], [], 0.05)
            if not ready:
                continue
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                return 0
            if first is None:
                first = time.monotonic()
            out.write(chunk)
            out.flush()


if __name__ == "__main__":
    sys.exit(main())
