#!/usr/bin/env bash
# Builds everything and runs the main job: records about five seconds of a screen that shows
# Korean and English text with planted secrets (plus a window that keeps changing), then scans the
# recording with otterlens and prints what it found.
#
# Without DISPLAY the script starts its own virtual display (Xvfb) with a window manager and
# stops it afterwards; with DISPLAY set it records that display as it is, adding the windows.
# Usage: scripts/demo.sh [output folder] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-out/demo}")
seconds=${2:-5}
jobs=${JOBS:-2}

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target ottercap otterlens otter_test_window

rm -rf "$out"
mkdir -p "$out"
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

/usr/bin/python3 tests/fixtures/make_fixtures.py --demo "$out/screenshot.png"
/usr/bin/python3 -c 'import sys; from PIL import Image
Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2])' "$out/screenshot.png" "$scratch/screen.ppm"

if [[ -z ${DISPLAY:-} ]]; then
  export HOME=$scratch XDG_RUNTIME_DIR=$scratch
  exec 5>"$scratch/displayfd"
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  pids+=($!)
  exec 5>&-
  for _ in $(seq 100); do [[ -s $scratch/displayfd ]] && break; sleep 0.1; done
  export DISPLAY=:$(head -n1 "$scratch/displayfd")
  openbox >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  sleep 0.5
  echo "virtual display $DISPLAY (1280 x 800) with openbox"
fi

build/tests/otter_test_window --image "$scratch/screen.ppm" --geometry 1x1+0+0 \
  --title "release-notes.md" --class Editor >/dev/null &
pids+=($!)
build/tests/otter_test_window --geometry 160x100+1110+690 --color 3a7bd5 --alternate f5a623 \
  --period-ms 250 --title "build status" --class Status >/dev/null &
pids+=($!)
sleep 1

# The parent's side of a recording: start, wait for "prepared", say "go", later "stop".
mkfifo "$scratch/control"
build/recorder/front/ottercap record --out "$out/recording" <"$scratch/control" \
  >"$out/record.jsonl" &
recorder=$!
exec 6>"$scratch/control"
for _ in $(seq 100); do grep -q prepared "$out/record.jsonl" && break; sleep 0.1; done
echo go >&6
echo "recording $seconds s ..."
sleep "$seconds"
echo stop >&6
status=0
wait "$recorder" || status=$?
exec 6>&-
cat "$out/record.jsonl"
if [[ $status -ne 0 ]]; then
  echo "the recording failed (exit status $status)"
  exit 1
fi
echo "recording: $out/recording/video.mp4"

build/vision/otterlens scan-video "$out/recording/video.mp4" --keyword 프로젝트 >"$out/scan.jsonl"
echo "scan result: $out/scan.jsonl"
/usr/bin/python3 - "$out/scan.jsonl" <<'PY'
import json, sys
previous = None
for line in open(sys.argv[1], encoding="utf-8"):
    ev = json.loads(line)
    if ev.get("event") != "frame":
        print({k: v for k, v in ev.items() if k != "lines"})
        continue
    found = [(s["kind"], s["text"], s["box"]) for s in ev["sensitive"]]
    if found == previous:
        print(f"t={ev['t']:.2f} s: the same {len(found)} sensitive items")
        continue
    previous = found
    print(f"t={ev['t']:.2f} s: {len(found)} sensitive items")
    for kind, text, box in found:
        print(f"  {kind:8} {text!r:48} box={box}")
PY
