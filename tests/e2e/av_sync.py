#!/usr/bin/python3
"""Sound for the recorder's end-to-end tests.

  av_sync.py tone SINK SECONDS FREQUENCY AMPLITUDE
      plays a sine tone into SINK
  av_sync.py click SINK WINDOW_PID DELAY SECONDS
      keeps a low-latency stream into SINK busy with silence, and after DELAY seconds switches the
      test window's colour (SIGUSR1) and plays a 20 ms click at the same moment; ends after
      SECONDS. Prints the host time of the switch.
"""
import math
import os
import signal
import struct
import subprocess
import sys
import time

RATE = 48000


def player(sink, latency_ms):
    return subprocess.Popen(
        ["pacat", "--playback", "-d", sink, "--format=float32le", f"--rate={RATE}",
         "--channels=1", f"--latency-msec={latency_ms}", "--raw"],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def samples(values):
    return struct.pack(f"<{len(values)}f", *values)


def tone(sink, seconds, frequency, amplitude):
    p = player(sink, 50)
    chunk = RATE // 50
    n = 0
    start = time.monotonic()
    while n < seconds * RATE:
        p.stdin.write(samples([amplitude * math.sin(2 * math.pi * frequency * (n + i) / RATE)
                               for i in range(chunk)]))
        n += chunk
        # Stay about 100 ms ahead of real time.
        ahead = n / RATE - (time.monotonic() - start)
        if ahead > 0.1:
            time.sleep(ahead - 0.1)
    p.stdin.close()
    p.wait()


def click(sink, window_pid, delay, seconds):
    p = player(sink, 5)
    chunk = RATE // 200  # 5 ms
    silence = samples([0.0] * chunk)
    burst = samples([0.8] * (RATE // 50))
    start = time.monotonic()
    sent = 0
    clicked = False
    while time.monotonic() - start < seconds:
        now = time.monotonic() - start
        if not clicked and now >= delay:
            os.kill(window_pid, signal.SIGUSR1)
            p.stdin.write(burst)
            p.stdin.flush()
            print(f"switched {time.clock_gettime(time.CLOCK_MONOTONIC):.6f}", flush=True)
            sent += RATE // 50
            clicked = True
            continue
        # Keep the stream fed just ahead of real time so it never runs dry.
        if sent / RATE < now + 0.01:
            p.stdin.write(silence)
            p.stdin.flush()
            sent += chunk
        else:
            time.sleep(0.002)
    p.stdin.close()
    p.wait()


if __name__ == "__main__":
    if sys.argv[1] == "tone":
        tone(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]))
    elif sys.argv[1] == "click":
        click(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]))
    else:
        raise SystemExit(f"unknown command {sys.argv[1]}")
