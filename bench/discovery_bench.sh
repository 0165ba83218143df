#!/usr/bin/env bash
# Wall time of the discovery answers on an X server (with a window manager) and a PulseAudio
# server of our own: list-windows with 5, 20 and 60 windows on screen (each with an icon, so
# every one gets a thumbnail and every application an icon), and list-devices. The reference,
# measured in the same run, is one full-screen grab encoded as JPEG by ffmpeg's x11grab.
# Reports medians in ms and their ratios to the reference. Goal: 20 windows in under 0.5 s.
# Usage: bench/discovery_bench.sh BUILD_DIR [ROUNDS (7)]
set -euo pipefail

[[ $# -ge 1 && $# -le 2 && -d $1 ]] || {
  echo "usage: $0 BUILD_DIR [ROUNDS]" >&2
  exit 2
}
BUILD=$(realpath "$1")
ROUNDS=${2:-7}
OTTERCAP=$BUILD/recorder/front/ottercap
WINDOW=$BUILD/tests/otter_test_window
for program in "$OTTERCAP" "$WINDOW"; do
  [[ -x $program ]] || { echo "discovery_bench: $program is not built" >&2; exit 1; }
done
for tool in Xvfb openbox xprop pulseaudio pactl ffmpeg; do
  command -v "$tool" >/dev/null || { echo "discovery_bench: $tool is not installed" >&2; exit 1; }
done

TMP=$(mktemp -d)
PIDS=()
WINDOWS=()
cleanup() {
  for pid in "${WINDOWS[@]}" "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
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
openbox >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$TMP/native" \
  --load="module-null-sink sink_name=out rate=48000" \
  --load="module-sine-source source_name=mic rate=48000" >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# median_ms COMMAND...: the median wall time of ROUNDS runs.
median_ms() {
  local times=()
  for _ in $(seq "$ROUNDS"); do
    local start=$(now_ms)
    "$@" >/dev/null 2>&1 </dev/null
    times+=($(($(now_ms) - start)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((ROUNDS + 1) / 2))p"
}
# Opens windows until there are $1, spread over the screen, one application per window.
open_windows() {
  while [[ ${#WINDOWS[@]} -lt $1 ]]; do
    local i=${#WINDOWS[@]}
    local colour
    colour=$(printf '%02x%02x%02x' $((i * 37 % 256)) $((i * 91 % 256)) $((i * 53 % 256)))
    "$WINDOW" --geometry 400x300+$((i % 10 * 150))+$((i / 10 * 120)) --color "$colour" \
      --title "window $i" --class "App$i" --icon "$colour" >/dev/null 2>&1 &
    WINDOWS+=($!)
  done
  sleep 2  # mapped and decorated
}

reference=$(median_ms ffmpeg -nostdin -v error -y -f x11grab -video_size 1920x1080 -i "$DISPLAY" \
  -frames:v 1 -q:v 5 "$TMP/grab.jpg")
echo "reference (one full-screen grab as JPEG): ${reference} ms"
report() {
  echo "$1: $2 ms (ratio $(awk -v a="$2" -v b="$reference" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }'))"
}
for count in 5 20 60; do
  open_windows "$count"
  listed=$("$OTTERCAP" list-windows </dev/null | /usr/bin/python3 -c \
    'import json, sys; w = json.load(sys.stdin)["windows"]; print(len(w), sum("thumbnail" in e for e in w))')
  report "list-windows, $count windows (listed, thumbnails: $listed)" "$(median_ms "$OTTERCAP" list-windows)"
done
report "list-devices" "$(median_ms "$OTTERCAP" list-devices)"
