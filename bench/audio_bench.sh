#!/usr/bin/env bash
# The cost of the two sound tracks: the same screen recording with and without
# "--system-audio --mic", alternating, on an X server and a PulseAudio server of our own. A window
# keeps changing on the screen; a tone plays into the output and into the microphone's sink.
# Reports the CPU seconds (user + system) of each run and the ratio of the medians.
# Usage: bench/audio_bench.sh BUILD_DIR [SECONDS (10)] [ROUNDS (3)]
set -euo pipefail

[[ $# -ge 1 && $# -le 3 && -d $1 ]] || {
  echo "usage: $0 BUILD_DIR [SECONDS] [ROUNDS]" >&2
  exit 2
}
BUILD=$(realpath "$1")
SECONDS_PER_RUN=${2:-10}
ROUNDS=${3:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
OTTERCAP=$BUILD/recorder/front/ottercap
WINDOW=$BUILD/tests/otter_test_window
for program in "$OTTERCAP" "$WINDOW"; do
  [[ -x $program ]] || { echo "audio_bench: $program is not built" >&2; exit 1; }
done
for tool in Xvfb pulseaudio pactl pacat parec /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "audio_bench: $tool is not installed" >&2; exit 1; }
done

TMP=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT
export HOME=$TMP XDG_RUNTIME_DIR=$TMP PULSE_SERVER=unix:$TMP/native PULSE_RUNTIME_PATH=$TMP

exec 5>"$TMP/displayfd"
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
PIDS+=($!)
exec 5>&-
for _ in $(seq 100); do [[ -s $TMP/displayfd ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$TMP/displayfd")

pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$TMP/native" \
  --load="module-null-sink sink_name=out rate=48000" \
  --load="module-null-sink sink_name=micsink rate=48000" >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink out
for monitor in out.monitor micsink.monitor; do
  parec -d $monitor --latency-msec=20 >/dev/null 2>&1 &
  PIDS+=($!)
done
total=$(( (SECONDS_PER_RUN + 3) * ROUNDS * 2 + 10 ))
/usr/bin/python3 "$ROOT/tests/e2e/av_sync.py" tone out "$total" 1000 0.3 &
PIDS+=($!)
/usr/bin/python3 "$ROOT/tests/e2e/av_sync.py" tone micsink "$total" 440 0.3 &
PIDS+=($!)
"$WINDOW" --geometry 800x600+200+200 --color 204080 --alternate e0c020 --period-ms 33 \
  >/dev/null &
PIDS+=($!)
sleep 3

# run NAME args...: records SECONDS_PER_RUN seconds; prints the CPU seconds.
run() {
  local name=$1
  shift
  mkfifo "$TMP/$name.in"
  /usr/bin/time -f "%U %S" -o "$TMP/$name.time" "$OTTERCAP" record --out "$TMP/$name" "$@" \
    <"$TMP/$name.in" >"$TMP/$name.out" &
  local pid=$!
  exec 7>"$TMP/$name.in"
  for _ in $(seq 100); do grep -q prepared "$TMP/$name.out" && break; sleep 0.1; done
  echo go >&7
  sleep "$SECONDS_PER_RUN"
  echo stop >&7
  wait "$pid" || { echo "audio_bench: the $name run failed: $(tail -c 300 "$TMP/$name.out")" >&2; exit 1; }
  exec 7>&-
  grep -q '"finished"' "$TMP/$name.out" || { echo "audio_bench: $name did not finish" >&2; exit 1; }
  awk '{printf "%.2f\n", $1 + $2}' "$TMP/$name.time"
}

without=()
with=()
for round in $(seq "$ROUNDS"); do
  without+=("$(run "plain$round")")
  with+=("$(run "sound$round" --system-audio --mic --mic-device micsink.monitor)")
  echo "round $round: without sound ${without[-1]} s, with two tracks ${with[-1]} s"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
m0=$(median "${without[@]}")
m1=$(median "${with[@]}")
echo "median CPU seconds over $SECONDS_PER_RUN s: without sound $m0, with system audio and microphone $m1"
echo "ratio with / without: $(echo "scale=3; $m1 / $m0" | bc)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
