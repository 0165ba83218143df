#!/usr/bin/env bash
# End-to-end checks of the ottercap binary on an X server of its own (Xvfb with openbox):
# display, area and window recordings checked with ffprobe and sampled pixels, the controls
# (stop, SIGTERM, end of input, garbage), bad options, and the window stack.
# Usage: ottercap_e2e.sh PATH_TO_OTTERCAP PATH_TO_TEST_WINDOW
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
for tool in Xvfb openbox xprop xdotool ffprobe ffmpeg; do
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
# A run that has already ended must not take the script down when it is written to.
trap "" PIPE

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok   $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

# --- the X server and the window manager ------------------------------------------------------
WIDTH=1280
HEIGHT=720
exec 5>"$TMP/displayfd"
Xvfb -displayfd 5 -screen 0 ${WIDTH}x${HEIGHT}x24 -nolisten tcp -noreset >/dev/null 2>&1 &
PIDS+=($!)
exec 5>&-
for _ in $(seq 100); do [[ -s $TMP/displayfd ]] && break; sleep 0.1; done
if [[ ! -s $TMP/displayfd ]]; then
  echo "FAIL Xvfb did not start"
  exit 1
fi
export DISPLAY=:$(head -n1 "$TMP/displayfd")
openbox >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
sleep 0.5  # openbox takes over the screen a moment after it announces itself

# window NAME args...: starts a test window and sets $NAME to its id once the window manager
# lists it.
window() {
  local name=$1
  shift
  "$WINDOW" "$@" >"$TMP/$name.window" 2>/dev/null &
  PIDS+=($!)
  eval "${name}_PID=$!"
  local id=""
  for _ in $(seq 100); do
    id=$(awk '/^ready/ {print $2}' "$TMP/$name.window")
    [[ -n $id ]] && xprop -root _NET_CLIENT_LIST_STACKING | grep -qi "$(printf '0x%x' "$id")" && break
    sleep 0.05
  done
  eval "$name=$id"
  sleep 0.3  # decorations drawn
}
close_window() {
  local pid_var="${1}_PID"
  kill "${!pid_var}" 2>/dev/null
  wait "${!pid_var}" 2>/dev/null
  sleep 0.3
}

# record NAME SECONDS args...: runs "ottercap record --out $TMP/NAME args", writes "go", waits
# SECONDS and writes "stop". Events in $TMP/NAME.out, status in $RC. With SECONDS "-" the caller
# drives the run through $CONTROL (a file descriptor) and collects it with finish_record.
record() {
  local name=$1 seconds=$2
  shift 2
  mkfifo "$TMP/$name.in"
  "$BIN" record --out "$TMP/$name" "$@" <"$TMP/$name.in" >"$TMP/$name.out" 2>"$TMP/$name.err" &
  RUN_PID=$!
  exec {CONTROL}>"$TMP/$name.in"
  [[ $seconds == - ]] && return
  wait_for "$name" prepared
  echo go >&$CONTROL 2>/dev/null
  sleep "$seconds"
  echo stop >&$CONTROL 2>/dev/null
  finish_record
}
finish_record() {
  wait "$RUN_PID"
  RC=$?
  exec {CONTROL}>&-
}
# wait_for NAME EVENT: until the run has written EVENT (at most 10 s).
wait_for() {
  for _ in $(seq 200); do
    grep -q "\"event\":\"$2\"" "$TMP/$1.out" && return 0
    sleep 0.05
  done
  return 1
}

# check NAME STATUS EXPR: exit status, nothing on standard error, and the events expression.
check() {
  local name=$1 status=$2 expr=$3
  if [[ $RC -ne $status ]]; then
    bad "$name" "exit status $RC, expected $status: $(head -c 400 "$TMP/$name.out")"
    return 1
  fi
  if [[ -s $TMP/$name.err ]]; then
    bad "$name" "wrote to standard error: $(head -c 200 "$TMP/$name.err")"
    return 1
  fi
  if $CHECK expect "$TMP/$name.out" "$expr"; then ok "$name"; else bad "$name"; return 1; fi
}
probe() {
  if $CHECK probe "$TMP/$1/video.mp4" "$TMP/$1.out"; then ok "$1 video"; else bad "$1 video"; fi
}
colour() {
  local what=$1
  shift
  if $CHECK colour "$@"; then ok "$what"; else bad "$what"; fi
}

FINISHED="names[-1] == 'finished' and one('finished') and one('started')"

# --- a display recording while a window changes -----------------------------------------------
window blinker --geometry 300x200+700+400 --color ff0000 --alternate 0000ff --period-ms 50
record display 3
check display 0 "$FINISHED and names[:2] == ['prepared', 'capturing'] \
  and one('started') == {'event': 'started', 'width': $WIDTH, 'height': $HEIGHT, \
                          'displayWidth': $WIDTH, 'displayHeight': $HEIGHT} \
  and last['frames'] > 20 and 2.5 < last['duration'] < 4 and last['audio'] == {} \
  and last['camera'] is None and sorted(last) == sorted(['event', 'duration', 'width', 'height', \
  'frames', 'displayWidth', 'displayHeight', 'audio', 'camera', 'keyboardTracked'])" && probe display
if [[ $(cat "$TMP/display/events.json" 2>/dev/null) == "{}" ]]; then ok "display events.json"; else bad "display events.json"; fi

# --- an area recording ------------------------------------------------------------------------
record area 1.5 --rect 650,350,401,301
check area 0 "$FINISHED and last['width'] == 400 and last['height'] == 300 \
  and last['displayWidth'] == 401 and last['displayHeight'] == 301" && probe area
# The blinking window lies at 50,50 of the area.
colour "area shows its part of the screen" "$TMP/area/video.mp4" 30 30 000000 last

# A rectangle off the display records the whole display.
record offscreen 1 --rect 5000,5000,100,100
check offscreen 0 "$FINISHED and last['width'] == $WIDTH and last['height'] == $HEIGHT"
close_window blinker

# --- a static screen gives one frame ----------------------------------------------------------
record static 2
check static 0 "$FINISHED and last['frames'] == 1" && probe static

# --- a window recording leaves a covering window of another application out -------------------
window covered --geometry 400x300+100+100 --color 00c000 --title covered
window cover --geometry 400x300+300+200 --color c00000 --title cover
xdotool windowraise "$cover" 2>/dev/null
sleep 0.3
record window 2 --window "$covered"
if check window 0 "$FINISHED and last['width'] % 2 == 0 and last['displayWidth'] >= 400"; then
  probe window
  # The frame includes the title bar; the lower right of the client area is under the cover.
  w=$($PY -c "import json; print([e for e in map(json.loads, open('$TMP/window.out')) if e['event'] == 'finished'][0]['width'])")
  h=$($PY -c "import json; print([e for e in map(json.loads, open('$TMP/window.out')) if e['event'] == 'finished'][0]['height'])")
  colour "window recording shows none of the covering window" "$TMP/window/video.mp4" $((w - 20)) $((h - 20)) 00c000 all
  colour "window recording shows the uncovered part" "$TMP/window/video.mp4" 20 $((h - 20)) 00c000 last
fi
close_window cover

# --- the crop follows a moving window ---------------------------------------------------------
record follow - --window "$covered"
wait_for follow prepared
echo go >&$CONTROL
wait_for follow started
sleep 0.5
xdotool windowmove "$covered" 600 350
sleep 1
echo stop >&$CONTROL
finish_record
if check follow 0 "$FINISHED"; then
  w=$($PY -c "import json; print([e for e in map(json.loads, open('$TMP/follow.out')) if e['event'] == 'finished'][0]['width'])")
  h=$($PY -c "import json; print([e for e in map(json.loads, open('$TMP/follow.out')) if e['event'] == 'finished'][0]['height'])")
  colour "moved window stays in the crop" "$TMP/follow/video.mp4" $((w / 2)) $((h - 20)) 00c000 last
  colour "moved window stays in the crop (corner)" "$TMP/follow/video.mp4" 10 $((h - 10)) 00c000 last
fi

# --- the window stack -------------------------------------------------------------------------
"$BIN" window-stack >"$TMP/stack.out" 2>"$TMP/stack.err" </dev/null
RC=$?
check stack 0 "len(ev) == 1 and ev[0]['event'] == 'windows' \
  and [w['id'] for w in ev[0]['windows']] == [$covered] \
  and ev[0]['windows'][0]['title'] == 'covered' and ev[0]['windows'][0]['onScreen'] is True \
  and ev[0]['windows'][0]['bounds']['width'] >= 400"
close_window covered

# --- controls ---------------------------------------------------------------------------------
window ticker --geometry 200x200+0+0 --color 202020 --alternate e0e0e0 --period-ms 100
record sigterm -
wait_for sigterm prepared
echo go >&$CONTROL
wait_for sigterm started
sleep 1
kill -TERM "$RUN_PID"
finish_record
check sigterm 0 "$FINISHED" && probe sigterm

record eof -
wait_for eof prepared
echo go >&$CONTROL
wait_for eof started
sleep 0.5
exec {CONTROL}>&-
wait "$RUN_PID"
RC=$?
check eof 0 "$FINISHED"

record garbage -
wait_for garbage prepared
printf '\xff\xfe\xfd garbage go\n' >&$CONTROL  # not UTF-8: ignored, "go" included
printf 'hello\n' >&$CONTROL
sleep 0.5
if grep -q capturing "$TMP/garbage.out"; then bad "garbage" "a chunk that is not UTF-8 was acted on"; fi
echo go >&$CONTROL
wait_for garbage started
sleep 0.5
echo stop >&$CONTROL
finish_record
check garbage 0 "$FINISHED"

record early_stop -
wait_for early_stop prepared
echo stop >&$CONTROL
finish_record
check early_stop 1 "ev == [{'event': 'prepared'}, {'event': 'error', 'message': '녹화된 프레임이 없습니다. 화면 기록 권한을 확인하세요.'}]"

record armed - --armed
wait_for armed prepared
echo go >&$CONTROL
wait_for armed capturing
sleep 0.5
if grep -q started "$TMP/armed.out"; then bad "armed" "started before rec"; fi
echo rec >&$CONTROL
wait_for armed started
sleep 0.5
echo stop >&$CONTROL
finish_record
check armed 0 "$FINISHED and names.count('capturing') == 2" && probe armed

record nofile 0.5 --no-file
check nofile 0 "$FINISHED and last['frames'] == 0 and last['audio'] == {} and last['camera'] is None"
if [[ -z $(ls -A "$TMP/nofile") ]]; then ok "nofile writes nothing"; else bad "nofile writes nothing"; fi
close_window ticker

# --- bad input --------------------------------------------------------------------------------
# fails NAME MESSAGE_EXPR args...: one error object and exit status 1, nothing else. Standard
# input stays open: its end would be a stop request racing the start.
fails() {
  local name=$1 expr=$2
  shift 2
  "$BIN" "$@" >"$TMP/$name.out" 2>"$TMP/$name.err" < <(sleep 3)
  RC=$?
  check "$name" 1 "len(ev) == 1 and ev[0]['event'] == 'error' and sorted(ev[0]) == ['event', 'message'] and $expr"
}
touch "$TMP/plain-file"
fails out_is_file "'$TMP/plain-file' in ev[0]['message']" record --out "$TMP/plain-file"
fails out_unwritable "len(ev[0]['message']) > 0" record --out /proc/1
fails unknown_window "ev[0]['message'] == '선택한 창을 찾지 못했습니다. 창이 닫혔을 수 있어요.'" \
  record --out "$TMP/unknown-window" --window 123456
for fps in 0 -5 4294967296; do
  fails "fps_$fps" "'fps' in ev[0]['message']" record --out "$TMP/fps" --fps "$fps"
done
fails no_out "ev[0]['message'] == '--out is required'" record
fails no_command "ev[0]['message'] == 'unknown command: '"
fails list_devices "ev[0]['message'] == 'unknown command: list-devices'" list-devices

echo "ottercap e2e: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
