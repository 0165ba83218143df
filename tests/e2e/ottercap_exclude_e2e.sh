#!/usr/bin/env bash
# End-to-end checks of "--exclude-pid" on an X server of its own (Xvfb with openbox): a window of
# the left-out process over another window is in no frame of a display or area recording, also
# while it is dragged, after it moves, and after it closes and the process opens a new one; the
# window beneath shows through; without the option the window is recorded.
# Usage: ottercap_exclude_e2e.sh PATH_TO_OTTERCAP PATH_TO_TEST_WINDOW
set -u

if [[ $# -ne 2 || ! -x $1 || ! -x $2 ]]; then
  echo "usage: $0 PATH_TO_OTTERCAP PATH_TO_TEST_WINDOW" >&2
  exit 2
fi
BIN=$(realpath "$1")
WINDOW=$(realpath "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
CHECK="$PY $HERE/check_recording.py"
for tool in Xvfb openbox xprop xwininfo xdotool ffprobe ffmpeg; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 0
  fi
done

TMP=$(mktemp -d)
export HOME=$TMP/home XDG_RUNTIME_DIR=$TMP/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
trap "" PIPE

WIDTH=1280
HEIGHT=720
source "$HERE/x_session.sh"
source "$HERE/recorder_run.sh"
if ! start_x_session $WIDTH $HEIGHT; then
  echo "FAIL Xvfb did not start"
  exit 1
fi

BENEATH=00c000
LEFT_OUT=c03090
FINISHED="names[-1] == 'finished' and one('started')"

# client ID: "X Y W H" of a window's inside on the screen.
client() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}
# frame ID: "X Y W H" of the window with the window manager's frame.
frame() {
  local x y w h left right top bottom
  read -r x y w h <<<"$(client "$1")"
  read -r left right top bottom <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
  echo $((x - ${left:-0})) $((y - ${top:-0})) $((w + ${left:-0} + ${right:-0})) \
    $((h + ${top:-0} + ${bottom:-0}))
}
# inside "X Y W H" "X Y W H": the first rectangle lies within the second.
inside() {
  local ax ay aw ah bx by bw bh
  read -r ax ay aw ah <<<"$1"
  read -r bx by bw bh <<<"$2"
  ((ax >= bx && ay >= by && ax + aw <= bx + bw && ay + ah <= by + bh))
}
# only WHAT NAME DX DY: every frame of NAME's video shows the window beneath all over its inside
# (less a margin for the colour subsampling), seen from an origin at DX, DY of the screen.
only_beneath() {
  local x y w h
  read -r x y w h <<<"$BENEATH_INSIDE"
  if $CHECK only "$TMP/$2/video.mp4" $((x + 4 - $3)) $((y + 4 - $4)) $((w - 8)) $((h - 8)) \
    $BENEATH; then ok "$1"; else bad "$1"; fi
}

# The window beneath, a window of the left-out process on it, and a window that keeps changing
# elsewhere so that frames keep coming.
window beneath --geometry 760x480+80+60 --color $BENEATH --title beneath
window leftout --geometry 240x160+200+160 --color $LEFT_OUT --title "left out"
window ticker --geometry 120x120+1100+560 --color 202020 --alternate e0e0e0 --period-ms 50
BENEATH_INSIDE=$(client "$beneath")
if inside "$(frame "$leftout")" "$BENEATH_INSIDE"; then
  ok "the left-out window lies on the window beneath"
else
  bad "the left-out window lies on the window beneath" "$(frame "$leftout") on $BENEATH_INSIDE"
fi
read -r lx ly lw lh <<<"$(client "$leftout")"

# --- without the option the window is recorded -------------------------------------------------
record shown 1.5
check shown 0 "$FINISHED" && colour "without the option the window shows" \
  "$TMP/shown/video.mp4" $((lx + lw / 2)) $((ly + lh / 2)) $LEFT_OUT last

# --- a display recording: dragged, moved, closed and opened again ------------------------------
record display - --exclude-pid "$leftout_PID"
wait_for display prepared
echo go >&$CONTROL
wait_for display started
sleep 0.5
# Dragged by its title bar, in steps, as a hand would.
read -r fx fy _ _ <<<"$(frame "$leftout")"
before=$(frame "$leftout")
xdotool mousemove $((fx + 60)) $((fy + 8)) mousedown 1
for _ in $(seq 30); do
  xdotool mousemove_relative -- 10 5
  sleep 0.02
done
xdotool mouseup 1
sleep 0.3
dragged=$(frame "$leftout")
xdotool windowmove "$leftout" 500 120
sleep 0.5
moved=$(frame "$leftout")
# The process closes its window and opens a new one in its place.
kill -USR2 "$leftout_PID"
for _ in $(seq 100); do
  (($(grep -c '^ready' "$TMP/leftout.window") >= 2)) && break
  sleep 0.05
done
reopened=$(awk '/^ready/ {id = $2} END {print id}' "$TMP/leftout.window")
sleep 0.8
echo stop >&$CONTROL
finish_record
if [[ $dragged != "$before" && $moved != "$dragged" && $reopened != "$leftout" ]] &&
  xwininfo -id "$reopened" | grep -q IsViewable; then
  ok "the window was dragged, moved and opened again"
else
  bad "the window was dragged, moved and opened again" \
    "frames $before, $dragged, $moved; windows $leftout, $reopened"
fi
for place in "$dragged" "$moved" "$(frame "$reopened")"; do
  inside "$place" "$BENEATH_INSIDE" || bad "the left-out window stayed on the window beneath" "$place"
done
check display 0 "$FINISHED and last['frames'] > 40 and not [e for e in ev if e['event'] == 'warning']" &&
  only_beneath "display recording shows only the window beneath" display 0 0

# --- an area recording that contains the window, which moves -----------------------------------
record area - --rect 60,40,820,520 --exclude-pid "$leftout_PID"
wait_for area prepared
echo go >&$CONTROL
wait_for area started
sleep 0.5
xdotool windowmove "$reopened" 300 300
sleep 0.5
echo stop >&$CONTROL
finish_record
check area 0 "$FINISHED and last['width'] == 820 and last['height'] == 520" &&
  only_beneath "area recording shows only the window beneath" area 60 40

echo "ottercap exclude e2e: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
