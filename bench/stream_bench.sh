#!/usr/bin/env bash
# scan-stream of 1080p screens that change a little from one to the next, against scan-image of
# each picture alone, as time per frame:
#   clock: the desktop fixture whose top-bar clock ticks every frame (one small region changes);
#   chat:  a chat window that gets one message a frame and scrolls once full (a whole line added,
#          the others moved up).
# A stream's time per frame leaves out its first picture, which is read in full: it is
# (stream of all FRAMES - stream of the first alone) / (FRAMES - 1). A lone scan is a whole
# scan-image run, as a parent would start it. Rounds alternate the runs; medians are reported.
# Every frame's sensitive list must be the one the lone scan of its picture reports.
# With perf installed, the stream's CPU time per frame is split into where it goes (the first
# picture's profile taken away). Goal: ratio <= 0.2. One JSON line per scenario.
# Usage: bench/stream_bench.sh PATH_TO_OTTERLENS [FRAMES] [ROUNDS]
set -euo pipefail

if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: $0 PATH_TO_OTTERLENS [FRAMES] [ROUNDS]" >&2
  exit 2
fi
BIN=$(realpath "$1")
FRAMES=${2:-12}
ROUNDS=${3:-3}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PY=/usr/bin/python3
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
[[ -x /usr/bin/time ]] || { echo "stream_bench: /usr/bin/time is not installed" >&2; exit 1; }
unset OMP_THREAD_LIMIT  # as a parent starts it

$PY "$ROOT/bench/stream_screens.py" clock "$TMP" "$FRAMES" "$ROOT/tests/fixtures/desktop_1080p.png"
$PY "$ROOT/bench/stream_screens.py" chat "$TMP" "$FRAMES"

wall() {  # wall seconds of "$@" (stdin from $IN, stdout to $OUT)
  /usr/bin/time -f '%e' -o "$TMP/time" "$@" <"${IN:-/dev/null}" >"${OUT:-/dev/null}" 2>/dev/null
  cat "$TMP/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for kind in clock chat; do
  mapfile -t pictures < <(ls "$TMP/$kind"-*.png)
  items=()
  for ((i = 0; i < ${#pictures[@]}; i++)); do items+=("file=${pictures[i]}@$i"); done
  $PY "$ROOT/tests/e2e/check_scan.py" stream "${items[@]}" >"$TMP/$kind.all"
  $PY "$ROOT/tests/e2e/check_scan.py" stream "${items[0]}" >"$TMP/$kind.first"

  load=$(cut -d' ' -f1 /proc/loadavg)
  lone=() all=() first=()
  for ((r = 0; r < ROUNDS; r++)); do
    all+=("$(IN=$TMP/$kind.all OUT=$TMP/$kind.stream.out wall "$BIN" scan-stream)")
    first+=("$(IN=$TMP/$kind.first wall "$BIN" scan-stream)")
    # The lone scans of a few of the pictures each round, all of them over the rounds.
    for ((i = r; i < ${#pictures[@]}; i += ROUNDS)); do
      lone+=("$(OUT=$TMP/$kind.lone$i.out wall "$BIN" scan-image "${pictures[i]}")")
    done
  done
  loneMedian=$(printf '%s\n' "${lone[@]}" | median)
  allMedian=$(printf '%s\n' "${all[@]}" | median)
  firstMedian=$(printf '%s\n' "${first[@]}" | median)

  breakdown='null'
  if command -v perf >/dev/null && perf record -q -F 999 -o "$TMP/probe.data" true >/dev/null 2>&1; then
    perf record -q -F 999 -o "$TMP/all.data" "$BIN" scan-stream <"$TMP/$kind.all" >/dev/null 2>&1
    perf record -q -F 999 -o "$TMP/first.data" "$BIN" scan-stream <"$TMP/$kind.first" >/dev/null 2>&1
    for run in all first; do
      perf report -i "$TMP/$run.data" --no-children --sort dso,sym --stdio -n 2>/dev/null \
        >"$TMP/$run.report"
    done
    breakdown=$($PY "$ROOT/bench/stream_profile.py" "$TMP/all.report" "$TMP/first.report" \
      999 $((${#pictures[@]} - 1)))
  fi

  $PY - "$kind" "$TMP" "${#pictures[@]}" "$ROUNDS" "$load" "$loneMedian" "$allMedian" \
    "$firstMedian" "$breakdown" <<'PY'
import json, sys
kind, tmp, frames, rounds, load, lone, whole, first, breakdown = sys.argv[1:]
frames, lone, whole, first = int(frames), float(lone), float(whole), float(first)
stream = [json.loads(l) for l in open(f"{tmp}/{kind}.stream.out")]
alone = [json.loads(open(f"{tmp}/{kind}.lone{i}.out").readline()) for i in range(frames)]
identical = len(stream) == frames and all(
    s["sensitive"] == a["sensitive"] for s, a in zip(stream, alone))
per_frame = (whole - first) / (frames - 1)
print(json.dumps({
    "scenario": kind, "frames": frames, "rounds": int(rounds), "loadAverage": float(load),
    "loneScanSeconds": lone, "streamSecondsPerFrame": round(per_frame, 4),
    "streamFirstFrameSeconds": first, "streamWholeSeconds": whole,
    "ratio": round(per_frame / lone, 3), "identical": identical,
    "sensitivePerFrame": [len(a["sensitive"]) for a in alone],
    "cpuSecondsPerFrame": json.loads(breakdown)}, ensure_ascii=False))
PY
done
