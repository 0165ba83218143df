#!/usr/bin/env bash
# End-to-end checks of the input a recording keeps, on an X server of its own (Xvfb, openbox,
# the Adwaita cursor theme through the X resources) driven by xdotool (XTest): pointer moves
# between the desktop and a terminal's text, two clicks, Control+S, Control+Shift+4 and typing,
# in events.json; a window recording measures against its window as it moves; a live run's
# "input" events, joined, equal events.json.
# Usage: ottercap_input_e2e.sh PATH_TO_OTTERCAP PATH_TO_TEST_WINDOW
set -u

if [[ $# -ne 2 || ! -x $1 || ! -x $2 ]]; then
  echo "usage: $0 PATH_TO_OTTERCAP PATH_TO_TEST_WINDOW" >&2
  exit 2
fi
BIN=$(realpath "$1")
WINDOW=$(realpath "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
for tool in Xvfb openbox xprop xdotool xrdb xterm; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 0
  fi
done
if [[ ! -d /usr/share/icons/Adwaita/cursors ]]; then
  echo "SKIP: the Adwaita cursor theme is not installed (adwaita-icon-theme)"
  exit 0
fi

TMP=$(mktemp -d)
export HOME=$TMP/home XDG_RUNTIME_DIR=$TMP/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset XCURSOR_THEME XCURSOR_SIZE # the desktop's setting comes from the X resources
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
trap "" PIPE

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok   $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

WIDTH=1280
HEIGHT=720
source "$HERE/x_session.sh"
if ! start_x_session $WIDTH $HEIGHT; then
  echo "FAIL Xvfb did not start"
  exit 1
fi
echo "Xcursor.theme: Adwaita" | xrdb -merge

# A terminal whose text area lies under (TERM_X, TERM_Y); the desktop at (DESK_X, DESK_Y).
xterm -geometry 80x24+60+60 >/dev/null 2>&1 &
PIDS+=($!)
xdotool search --sync --class XTerm >/dev/null 2>&1
sleep 0.5
TERM_X=300
TERM_Y=250
DESK_X=1000
DESK_Y=600

# start NAME ARGS...: starts a recording with "go" and waits for "started".
start() {
  local name=$1
  shift
  mkfifo "$TMP/$name.in"
  "$BIN" record --out "$TMP/$name" "$@" <"$TMP/$name.in" >"$TMP/$name.out" 2>"$TMP/$name.err" &
  RUN_PID=$!
  exec {CONTROL}>"$TMP/$name.in"
  for _ in $(seq 200); do
    grep -q '"event":"prepared"' "$TMP/$name.out" && break
    sleep 0.05
  done
  echo go >&$CONTROL
  for _ in $(seq 200); do
    grep -q '"event":"started"' "$TMP/$name.out" && break
    sleep 0.05
  done
}
stop() {
  echo stop >&$CONTROL
  wait "$RUN_PID"
  RC=$?
  exec {CONTROL}>&-
}
ended() {
  local name=$1
  if [[ $RC -ne 0 || -s $TMP/$name.err ]]; then
    bad "$name" "exit $RC: $(tail -c 300 "$TMP/$name.out") $(head -c 200 "$TMP/$name.err")"
    return 1
  fi
  if grep -q '"event":"warning"' "$TMP/$name.out"; then
    bad "$name" "warned: $(grep '"event":"warning"' "$TMP/$name.out" | head -1)"
    return 1
  fi
  ok "$name"
}
verdict() {
  local what=$1
  shift
  local problems
  if problems=$($PY "$HERE/check_input.py" "$@" 2>&1); then ok "$what"; else bad "$what" "$problems"; fi
}
# The activity of the display and live runs.
activity() {
  xdotool mousemove $DESK_X $DESK_Y
  sleep 0.6
  xdotool mousemove $TERM_X $TERM_Y
  sleep 0.6
  xdotool click 1
  sleep 0.2
  xdotool click 3
  sleep 0.2
  xdotool key ctrl+s
  sleep 0.1
  xdotool key ctrl+shift+4
  sleep 0.1
  xdotool type --delay 60 hello
  sleep 0.3
  xdotool mousemove $DESK_X $DESK_Y
  sleep 0.6
}

# --- a display recording ------------------------------------------------------------------------
xdotool mousemove $DESK_X $DESK_Y
start display
activity
stop
if ended display; then
  if grep -q '"keyboardTracked":true' "$TMP/display.out"; then ok "keys tracked"; else bad "keys tracked"; fi
  verdict "display events" display "$TMP/display" "$TMP/display.out" $WIDTH $HEIGHT \
    $DESK_X $DESK_Y $TERM_X $TERM_Y
fi

# --- a live run: the input events add up to events.json ----------------------------------------
xdotool mousemove $DESK_X $DESK_Y
start live --live 3>/dev/null
activity
stop
if ended live; then
  verdict "live input events" live "$TMP/live" "$TMP/live.out"
fi

# --- a window recording follows its window -------------------------------------------------------
"$WINDOW" --geometry 400x300+500+200 --color 3060c0 --title followed >"$TMP/followed.window" 2>/dev/null &
PIDS+=($!)
followed=""
for _ in $(seq 100); do
  followed=$(awk '/^ready/ {print $2}' "$TMP/followed.window")
  [[ -n $followed ]] && xprop -root _NET_CLIENT_LIST_STACKING | grep -qi "$(printf '0x%x' "$followed")" && break
  sleep 0.05
done
sleep 0.3
position() { xdotool getwindowgeometry --shell "$followed" | awk -F= '/^[XY]=/ {printf "%s ", $2}'; }
xdotool mousemove 700 350
read -r x0 y0 <<<"$(position)"
start window --window "$followed"
sleep 0.6
xdotool windowmove "$followed" $((x0 + 100)) $((y0 + 60))
sleep 0.8
stop
read -r x1 y1 <<<"$(position)"
if ended window; then
  verdict "window positions follow the window" window "$TMP/window" "$TMP/window.out" \
    $((x1 - x0)) $((y1 - y0))
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
