#!/usr/bin/env bash
# End-to-end checks of ottercap on a Wayland desktop of its own (wayland_session.sh: headless
# sway, PipeWire, xdg-desktop-portal with the wlr back end). First through the real portal while
# a client animates the output: display and area recordings checked with ffprobe and sampled
# pixels, the ways a run ends, an armed run, the live stream, a still screen. Then with no portal
# at all, and with a scripted stand-in for it (fake_screencast_portal.py) that refuses, fails,
# lacks a part, closes the session mid-run, resizes a window mid-run or offers no windows, and
# that logs the restore tokens ottercap sends.
# Usage: ottercap_wayland_e2e.sh PATH_TO_OTTERCAP PATH_TO_PIPEWIRE_VIDEO_SOURCE
#          [PATH_TO_FRAME_PAINTER]
# The video source makes the stand-in's streams. With the painter (an X client) the live stream
# is read while XWayland content changes.
set -u

if [[ $# -lt 2 || $# -gt 3 || ! -x $1 || ! -x $2 || ( $# -eq 3 && ! -x ${3:-} ) ]]; then
  echo "usage: $0 PATH_TO_OTTERCAP PATH_TO_PIPEWIRE_VIDEO_SOURCE [PATH_TO_FRAME_PAINTER]" >&2
  exit 2
fi
BIN=$(realpath "$1")
SOURCE=$(realpath "$2")
PAINTER=""
[[ $# -eq 3 ]] && PAINTER=$(realpath "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
CHECK="$PY $HERE/check_recording.py"
for tool in sway pipewire wireplumber pw-dump ffplay ffprobe ffmpeg; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 0
  fi
done
if ! $PY -c 'import dbus, gi' 2>/dev/null; then
  echo "SKIP: python3-dbus or python3-gi is not installed"
  exit 0
fi

TMP=$(mktemp -d)
PIDS=()
RUN_PID=""
cleanup() {
  [[ -n $RUN_PID ]] && kill -KILL "$RUN_PID" 2>/dev/null
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
# A run that has already ended must not take the script down when it is written to.
trap "" PIPE

# OTTER_E2E_QUICK=1: a few runs that take each path through the stream (start, the ends, the
# desktop closing it, a new format), for builds under ThreadSanitizer, whose speed goes unchecked
# (fewer frames, a stop acted on later).
full() { [[ ${OTTER_E2E_QUICK:-0} != 1 ]]; }
MIN_FRAMES=20
LATE=0 # seconds a slow build may take to act on a stop
full || { MIN_FRAMES=3; LATE=3; }

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok   $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

WIDTH=1280
HEIGHT=720
source "$HERE/wayland_session.sh"
# The one-time build of the portal is not part of the bring-up.
"$HERE/portal_wlr_build.sh" ${PORTAL_WLR_DIR:+"$PORTAL_WLR_DIR"} >/dev/null || exit 1
if ! start_wayland_session $WIDTH $HEIGHT; then
  echo "FAIL the Wayland session did not start"
  exit 1
fi
for program in "$BIN" "$SOURCE"; do
  if ! as_wl_user test -x "$program"; then
    echo "FAIL $WL_USER cannot run $program (a folder on its path is closed to other users)"
    exit 1
  fi
done
# The recordings belong to the session's user; the events stay in TMP, written by this shell.
OUT=$TMP/rec
mkdir -p "$OUT" && chown "$WL_USER" "$OUT"
STATE=$WL_HOME/.local/state/ottercap
PERM='화면 기록 권한이 필요합니다.'
FINISHED="names[-1] == 'finished' and one('finished') and one('started') \
  and 'error' not in names"
# The session has no input device its user may read, and the wlroots portal does not report the
# pointer: both are said before "prepared".
KEYS_WARN='손쉬운 사용 권한이 없어 키 입력(단축키 표시·타이핑 자동 줌)을 기록하지 않습니다'
POINTER_WARN='이 화면 환경(Wayland)은 마우스 포인터의 위치와 모양을 알려 주지 않아 커서 위치·모양과 클릭 위치를 기록하지 않습니다'

# A fixed red square over testsrc2: animation everywhere, and one place whose colour is known.
BOX_X=700
BOX_Y=400
client() {
  start_wayland_client ffplay -hide_banner -loglevel warning -nostats -an -fs -f lavfi \
    -i "testsrc2=size=${WIDTH}x${HEIGHT}:rate=30,drawbox=x=$BOX_X:y=$BOX_Y:w=100:h=100:color=0xff0000:t=fill"
}

# running PID: the process has not ended (a zombie has).
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}

# record NAME SECONDS args...: runs "ottercap record --out $OUT/NAME args" as the session's user,
# writes "go", waits SECONDS and writes "stop". Events in $TMP/NAME.out, status in $RC. With
# SECONDS "-" the caller drives the run through $CONTROL and collects it with finish_record.
# RUN_ENV (env arguments: -u NAME, NAME=VALUE) changes the run's environment, RUN_FD3 names the
# file its descriptor 3 opens for writing; both hold for one run.
record() {
  local name=$1 seconds=$2
  shift 2
  RUN_NAME=$name
  mkfifo "$TMP/$name.in"
  wl_env
  # env restores SIGINT's default: a background job of a script starts with it ignored.
  local run=(env -u WAYLAND_DISPLAY -u DISPLAY -u SWAYSOCK "${WL_ENV[@]}" "${WL_AS[@]}"
    env --default-signal=INT "${RUN_ENV[@]}" "$BIN" record --out "$OUT/$name" "$@")
  if [[ -n ${RUN_FD3:-} ]]; then
    "${run[@]}" <"$TMP/$name.in" >"$TMP/$name.out" 2>"$TMP/$name.err" 3>"$RUN_FD3" &
  else
    "${run[@]}" <"$TMP/$name.in" >"$TMP/$name.out" 2>"$TMP/$name.err" 3>&- &
  fi
  RUN_PID=$!
  RUN_ENV=()
  RUN_FD3=""
  exec {CONTROL}>"$TMP/$name.in"
  [[ $seconds == - ]] && return
  wait_for "$name" prepared
  echo go 1>&"$CONTROL" 2>/dev/null
  sleep "$seconds"
  echo stop 1>&"$CONTROL" 2>/dev/null
  finish_record
}
RUN_ENV=()
RUN_FD3=""

# finish_record: waits for the run to end, at most 15 s, killing it after that.
finish_record() {
  local tenths=150 i
  for ((i = 0; i < tenths; i++)); do
    running "$RUN_PID" || break
    sleep 0.1
  done
  if running "$RUN_PID"; then
    kill -KILL "$RUN_PID"
    echo "(still running $((tenths / 10)) s after it was asked to end: killed)" >>"$TMP/$RUN_NAME.err"
  fi
  wait "$RUN_PID" 2>/dev/null
  RC=$?
  RUN_PID=""
  exec {CONTROL}>&-
}

# wait_for NAME EVENT [SECONDS]: until the run has written EVENT (15 s unless told) or ended.
wait_for() {
  local tenths=$((${3:-15} * 10)) i
  for ((i = 0; i < tenths; i++)); do
    grep -q "\"event\":\"$2\"" "$TMP/$1.out" && return 0
    [[ -n $RUN_PID ]] && ! running "$RUN_PID" && break
    sleep 0.1
  done
  grep -q "\"event\":\"$2\"" "$TMP/$1.out"
}

# check NAME STATUS EXPR: exit status, nothing on standard error, and the events expression.
check() {
  local name=$1 status=$2 expr=$3
  if [[ $RC -ne $status ]]; then
    bad "$name" "exit status $RC, expected $status: $(head -c 400 "$TMP/$name.out") $(head -c 200 "$TMP/$name.err")"
    return 1
  fi
  if [[ -s $TMP/$name.err ]]; then
    bad "$name" "wrote to standard error: $(head -c 200 "$TMP/$name.err")"
    return 1
  fi
  if $CHECK expect "$TMP/$name.out" "$expr"; then ok "$name"; else bad "$name"; return 1; fi
}
probe() {
  if $CHECK probe "$OUT/$1/video.mp4" "$TMP/$1.out"; then ok "$1 video"; else bad "$1 video"; fi
}
colour() {
  local what=$1
  shift
  if $CHECK colour "$@"; then ok "$what"; else bad "$what"; fi
}
# The client draws 30 pictures a second, but a busy compositor passes some on twice (the client
# presented the same picture again): half the frames may repeat the one before, a recorder that
# doubled every frame would show more. That ottercap makes no frames of its own is the still
# screen's check.
varied() {
  if $CHECK varied "$OUT/$1/video.mp4" 8 0.5; then ok "$1 shows the moving picture"; else bad "$1 shows the moving picture"; fi
}
# no_video NAME: a run that failed left no recording behind.
no_video() {
  if [[ ! -e $OUT/$1/video.mp4 ]]; then ok "$1 writes no video"; else bad "$1 writes no video"; fi
}

# --- the real portal: an output that changes every frame ---------------------------------------
if ! client; then
  echo "FAIL the animating client did not start"
  exit 1
fi

record display 3
# "capturing" (the run task) and "started" (the capture queue) may come in either order.
if check display 0 "$FINISHED and names[:3] == ['warning', 'warning', 'prepared'] \
    and sorted(names[3:5]) == ['capturing', 'started'] \
    and one('started') == {'event': 'started', 'width': $WIDTH, 'height': $HEIGHT, \
                           'displayWidth': $WIDTH, 'displayHeight': $HEIGHT} \
    and last['frames'] > $MIN_FRAMES and 2.5 < last['duration'] < 4 + $LATE \
    and warnings == ['$POINTER_WARN', '$KEYS_WARN'] and last['keyboardTracked'] is False"; then
  probe display
  varied display
  colour "display shows the square where it is" "$OUT/display/video.mp4" $((BOX_X + 50)) $((BOX_Y + 50)) ff0000 last
  # Nothing made up: no pointer, so no samples, kinds or clicks; no keys.
  if $PY -c "import json, sys; e = json.load(open(sys.argv[1])); sys.exit(
      not all(e[k] == [] for k in ('cursor', 'cursorKinds', 'clicks', 'keys', 'shortcuts')))" \
    "$OUT/display/events.json" 2>/dev/null; then
    ok "display events.json"
  else
    bad "display events.json" "$(head -c 200 "$OUT/display/events.json" 2>&1)"
  fi
fi

if full; then
  # An area 650,350 401x301: the encoder takes even sizes; the square lies at 50,50 of it.
  record area 2 --rect 650,350,401,301
  if check area 0 "$FINISHED and last['width'] == 400 and last['height'] == 300 \
      and last['displayWidth'] == 401 and last['displayHeight'] == 301"; then
    probe area
    varied area
    colour "area shows its part of the output" "$OUT/area/video.mp4" $((BOX_X - 650 + 50)) $((BOX_Y - 350 + 50)) ff0000 last
  fi
fi

# --- the ways a run ends: each leaves a finished, playable recording ----------------------------
for how in sigterm $(full && echo sigint eof); do
  record "$how" -
  wait_for "$how" prepared
  echo go 1>&"$CONTROL"
  wait_for "$how" started
  sleep 1
  case $how in
    sigterm) kill -TERM "$RUN_PID" ;;
    sigint) kill -INT "$RUN_PID" ;;
    eof) exec {CONTROL}>&- ;;
  esac
  finish_record
  if check "$how" 0 "$FINISHED and 0.7 < last['duration'] < 2.5 + $LATE"; then
    probe "$how"
    varied "$how"
  fi
done

if full; then
  record armed - --armed
  wait_for armed prepared
  echo go 1>&"$CONTROL"
  wait_for armed capturing
  sleep 0.5
  if grep -q '"event":"started"' "$TMP/armed.out"; then bad "armed" "started before rec"; fi
  echo rec 1>&"$CONTROL"
  wait_for armed started
  sleep 1
  echo stop 1>&"$CONTROL"
  finish_record
  # After "rec" the second "capturing" (the run task) and "started" (the capture queue) may come in
  # either order; "started" never came before "rec" (checked above).
  if check armed 0 "$FINISHED and names.count('capturing') == 2 \
      and names.index('started') > names.index('capturing')"; then
    probe armed
    varied armed
  fi

  # --- the live stream on descriptor 3 -------------------------------------------------------------
  # The painter's window is override-redirect: no view in sway's tree, it says when it is up.
  if [[ -n $PAINTER ]]; then
    wl_spawn "$PAINTER" --fps 30
    PAINTER_PID=$WL_PID
    if ! wl_wait 100 "the painter" grep -q '^ready' "$WL_LOG/$(basename "$PAINTER").log"; then
      bad "painter" "it did not draw on XWayland: $(tail -n 3 "$WL_LOG/$(basename "$PAINTER").log")"
    fi
  fi
  mkfifo "$TMP/live.pipe"
  $PY "$HERE/live_reader.py" "$TMP/live.stream" <"$TMP/live.pipe" &
  READER_PID=$!
  PIDS+=("$READER_PID")
  RUN_FD3=$TMP/live.pipe
  record live 3 --fps 30 --live
  for _ in $(seq 100); do running "$READER_PID" || break; sleep 0.1; done
  if check live 0 "$FINISHED"; then
    if problems=$($PY "$HERE/check_live.py" "$TMP/live.stream" "$TMP/live.out" \
      --file "$OUT/live/video.mp4" 2>&1); then
      ok "live stream"
    else
      bad "live stream" "$problems"
    fi
  fi
  if [[ -n $PAINTER ]]; then
    kill "$PAINTER_PID" 2>/dev/null
    wait "$PAINTER_PID" 2>/dev/null
  fi
fi

# refused NAME args...: a run expected to end with an error before "prepared". One that says
# "prepared" instead is stopped at once (the checks then fail on its events).
refused() {
  local name=$1
  shift
  record "$name" - "$@"
  wait_for "$name" prepared && echo stop 1>&"$CONTROL" 2>/dev/null
  finish_record
}

if full; then
  # --- a bus that goes nowhere: the portal cannot be asked, and that is not a reason for X11 ------
  # error_only: the one event is the permission error with its reason after the text.
  ERROR_ONLY="names == ['error'] and ev[0]['message'].startswith('$PERM') \
    and len(ev[0]['message'].strip()) > len('$PERM') + 10"
  RUN_ENV=("DBUS_SESSION_BUS_ADDRESS=unix:path=$TMP/nowhere")
  refused no_bus
  check no_bus 1 "$ERROR_ONLY"
  no_video no_bus
fi

# --- a still screen: only the frames that changed ------------------------------------------------
# The recording starts on the moving client, which then goes away: the screen changes once more and
# stays still. (wlroots sends a screen-cast client only what changed since its last picture, so a
# screen that is still from the very start may send nothing at all.)
record still -
wait_for still prepared
echo go 1>&"$CONTROL" 2>/dev/null
wait_for still started
kill "$WL_CLIENT_PID" 2>/dev/null
wait "$WL_CLIENT_PID" 2>/dev/null
sleep 2.5
echo stop 1>&"$CONTROL" 2>/dev/null
finish_record
if check still 0 "$FINISHED and 2.5 < last['duration'] < 4 + $LATE"; then
  probe still
  # At most a handful of frames in the last two seconds, when nothing moved.
  duration=$($PY -c "import json; print([e for e in map(json.loads, open('$TMP/still.out')) if e['event'] == 'finished'][0]['duration'])")
  late=$(ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 \
    "$OUT/still/video.mp4" 2>/dev/null | awk -v end="$duration" '$1 > end - 2 {n++} END {print n + 0}')
  if [[ $late -le 3 ]]; then
    ok "still screen makes no frames"
  else
    bad "still screen makes no frames" "$late frames in its last two seconds"
  fi
fi

# --- no portal: an error before anything else, whatever else the session offers ----------------
if [[ -n $WL_PORTAL_PID ]]; then
  kill "$WL_PORTAL_PID"
  wait "$WL_PORTAL_PID" 2>/dev/null
fi
# name_free: nobody owns the portal's name (the bus starts nobody: it has no service folders).
name_free() {
  ! as_wl_user gdbus call --session --timeout 2 --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
    org.freedesktop.portal.Desktop | grep -q true
}
wl_wait 50 "the portal's name released" name_free || bad "the portal did not leave the bus"
if full; then
  # Each way a Wayland session shows itself, with XWayland's DISPLAY there too.
  for variant in "session" "no_wayland_display:-u WAYLAND_DISPLAY" \
    "no_session_type:-u XDG_SESSION_TYPE"; do
    name=no_portal_${variant%%:*}
    RUN_ENV=()
    [[ $variant == *:* ]] && read -r -a RUN_ENV <<<"${variant#*:}"
    refused "$name"
    check "$name" 1 "$ERROR_ONLY"
    no_video "$name"
  done
fi

# --- the stand-in portal -------------------------------------------------------------------------
FAKE_W=960
FAKE_H=540
FAKE_DIR=$TMP/fake
mkdir -p "$FAKE_DIR" && chown "$WL_USER" "$FAKE_DIR"
cp "$HERE/fake_screencast_portal.py" "$FAKE_DIR/" && chmod a+r "$FAKE_DIR/fake_screencast_portal.py"
FAKE_PID=""
# fake NAME OPTIONS...: the stand-in with its log in $FAKE_DIR/NAME.log; tokens it handed out
# are kept in $FAKE_DIR/tokens (FAKE_TOKENS names another file) across stand-ins.
fake() {
  local name=$1
  shift
  wl_spawn $PY "$FAKE_DIR/fake_screencast_portal.py" --log "$FAKE_DIR/$name.log" \
    --source "$SOURCE" \
    --tokens "${FAKE_TOKENS:-$FAKE_DIR/tokens}" --size ${FAKE_W}x$FAKE_H "$@"
  FAKE_PID=$WL_PID
  wl_wait 100 "the stand-in portal" as_wl_user gdbus wait --session --timeout 1 \
    org.freedesktop.portal.Desktop || { wl_fail python3; return 1; }
}
unfake() {
  [[ -n $FAKE_PID ]] || return 0
  kill "$FAKE_PID" 2>/dev/null
  wait "$FAKE_PID" 2>/dev/null
  FAKE_PID=""
  wl_wait 50 "the stand-in's name released" name_free
}
# logged NAME LOG EXPR: EXPR over the run's events (ev, last) and the stand-in's log: calls(M)
# (the calls of method M), responses(M), closed (how sessions ended), token(N) (the token the
# Nth Start handed out), stored (the state folder's files: name -> bytes).
logged() {
  local what=$1 why
  if why=$($PY - "$TMP/$1.out" "$FAKE_DIR/$2.log" "$STATE" "$3" <<'EOF' 2>&1
import json, os, sys
ev = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8') if l.strip()]
last = ev[-1] if ev else None
log = [json.loads(l) for l in open(sys.argv[2])] if os.path.exists(sys.argv[2]) else []
calls = lambda m: [r for r in log if r.get('method') == m]
responses = lambda m: [r for r in log if r.get('response') == m]
closed = [r['by'] for r in log if 'closed' in r]
token = lambda n: responses('Start')[n]['results'].get('restore_token')
state = sys.argv[3]
stored = {n: open(os.path.join(state, n), 'rb').read() for n in sorted(os.listdir(state))} \
    if os.path.isdir(state) else {}
try:
    holds = eval(sys.argv[4])
except Exception as error:  # a failed lookup is a failed check
    holds = False
    print('%s: %s' % (type(error).__name__, error))
if not holds:
    raise SystemExit('not true: %s\n  log: %s\n  stored: %s' % (
        sys.argv[4], json.dumps(log)[:1200], {n: v[:80] for n, v in stored.items()}))
EOF
  ); then ok "$what portal calls"; else bad "$what portal calls" "$why"; fi
}

if full; then
  # Permission problems: the one event is the permission error, and nothing is written. Where the
  # portal cannot serve at all, a reason follows the text.
  for variant in refuse:--refuse fail:--fail no_screencast:--no-screencast \
    no_pipewire:--no-pipewire; do
    name=fake_${variant%%:*}
    fake "$name" "${variant#*:}" || continue
    refused "$name"
    case $name in
      fake_refuse | fake_fail)
        check "$name" 1 "names == ['error'] and ev[0]['message'].startswith('$PERM')"
        logged "$name" "$name" "len(calls('Start')) == 1 and len(responses('Start')) == 1" ;;
      *) check "$name" 1 "$ERROR_ONLY" ;;
    esac
    if [[ -z $(ls -A "$OUT/$name" 2>/dev/null) ]]; then ok "$name writes nothing"; else bad "$name writes nothing" "$(ls "$OUT/$name")"; fi
    unfake
  done
fi

if full; then
  # Restore tokens: none at first; then each run sends the token of the run before and keeps the
  # new one, in one file for the target. A token the desktop forgot (a new stand-in with no
  # tokens), or a file of garbage, only costs the chooser.
  rm -rf "$STATE"
  # token_run NAME: a display recording through the stand-in, its picture checked.
  token_run() {
    fake "$1" || return 1
    record "$1" 1.5
    unfake
    check "$1" 0 "$FINISHED and last['width'] == $FAKE_W and last['height'] == $FAKE_H \
      and last['displayWidth'] == $FAKE_W and last['displayHeight'] == $FAKE_H" && probe "$1"
  }
  # SELECTED: one session started, the last selection a monitor with the cursor as metadata (the
  # stand-in offers it), kept.
  SELECTED="calls('SelectSources')[-1]['options']['types'] == 1 \
    and calls('SelectSources')[-1]['options']['cursor_mode'] == 4 \
    and calls('SelectSources')[-1]['options']['persist_mode'] == 2 \
    and [r['code'] for r in responses('Start')] == [0]"
  # one_file: the state folder holds one file, with this run's token and nothing else of before.
  ONE_FILE="len(stored) == 1 and token(0).encode() in list(stored.values())[0]"
  token_run token_first
  logged token_first token_first "$SELECTED and len(calls('SelectSources')) == 1 \
    and 'restore_token' not in calls('SelectSources')[0]['options'] and $ONE_FILE"
  first=$($PY -c 'import json, sys; print(next(r for r in map(json.loads, open(sys.argv[1]))
    if r.get("response") == "Start")["results"]["restore_token"])' \
    "$FAKE_DIR/token_first.log" 2>/dev/null)
  token_run token_again
  logged token_again token_again "$SELECTED and len(calls('SelectSources')) == 1 \
    and calls('SelectSources')[0]['options'].get('restore_token') == '$first' \
    and calls('SelectSources')[0]['token_known'] is True and token(0) != '$first' \
    and $ONE_FILE and b'$first' not in list(stored.values())[0]"
  FAKE_TOKENS=$FAKE_DIR/forgotten token_run token_forgotten
  logged token_forgotten token_forgotten "$SELECTED and len(calls('SelectSources')) == 1 \
    and calls('SelectSources')[0]['token_known'] is False \
    and $ONE_FILE"
  for file in "$STATE"/*; do
    [[ -f $file ]] && head -c 300 /dev/urandom >"$file"
  done
  token_run token_garbage
  # Sent as it is, garbage is refused by the portal (not a UUID): then only a retry without it records.
  logged token_garbage token_garbage "$SELECTED and not calls('SelectSources')[-1]['token_known'] \
    and $ONE_FILE"
fi

# The desktop closes the session mid-run: a warning, and the run ends by itself with what it has.
# Closed alone, and Closed with the stream gone as well.
for variant in closed_signal:--keep-stream closed_stream:; do
  name=${variant%%:*}
  fake "$name" --close-after 2.5 ${variant#*:} || continue
  record "$name" -
  wait_for "$name" prepared
  echo go 1>&"$CONTROL"
  wait_for "$name" started
  if wait_for "$name" finished 10; then ok "$name ends by itself"; else bad "$name ends by itself"; fi
  echo stop 1>&"$CONTROL" 2>/dev/null
  finish_record
  unfake
  check "$name" 0 "$FINISHED and [m[:17] for m in warnings if m != '$KEYS_WARN'] \
    == ['capture stopped: '] and names.index('warning') < names.index('finished') \
    and 0.8 < last['duration'] < 3.5 + $LATE" && probe "$name"
  logged "$name" "$name" "closed == ['desktop']"
done

# A window: the desktop's chooser picks it, and its stream shows it alone at its size. Made
# smaller mid-run (the stream's format changes), the recording keeps its size and the window its
# place and scale, black beside it, as on X11.
if fake window_resize --colour ffffff --resize-after 1.5 --resize 480x270; then
  record window_resize 3 --window 1
  unfake
  if check window_resize 0 "$FINISHED and last['width'] == $FAKE_W and last['height'] == $FAKE_H \
      and 2.5 < last['duration'] < 4 + $LATE and warnings == ['$KEYS_WARN']"; then
    probe window_resize
    video=$OUT/window_resize/video.mp4
    colour "window shows the window" "$video" $((FAKE_W - 60)) $((FAKE_H - 40)) ffffff first
    colour "a smaller window keeps its place" "$video" 400 200 ffffff last
    colour "beside a smaller window is black" "$video" $((FAKE_W - 60)) $((FAKE_H - 40)) 000000 last
  fi
  logged window_resize window_resize "calls('SelectSources')[-1]['options']['types'] == 2 \
    and [r['code'] for r in responses('Start')] == [0]"
fi

# --- the pointer, where the desktop reports it beside the pictures (cursor mode 4) ----------------
# A scripted pointer (pipewire_video_source's --cursor-script): each place held a while, the shapes
# of the theme's I-beam and hand, hidden (on another output: kept), off the picture (kept), then a
# still picture with the pointer still moving (cursor-only buffers: no frames).
cat >"$FAKE_DIR/cursor.txt" <<'SCRIPT'
at 1.0 move 480 270
at 1.7 shape xterm
at 1.7 move 240 135
at 2.4 shape hand2
at 2.4 move 720 405
at 3.1 hide
at 3.6 shape left_ptr
at 3.6 move 96 54
at 4.1 move -50 30
at 4.4 still
at 4.6 move 192 108
at 5.1 move 288 162
SCRIPT
chmod a+r "$FAKE_DIR/cursor.txt"
# cursor_run NAME RUNS [STILL_RUN] args...: a recording of 5.8 s through the stand-in with the
# script, the pointer's places checked against RUNS (check_input.py stream).
cursor_run() {
  local name=$1 runs=$2 still=$3 problems
  shift 3
  fake "$name" --cursor-script "$FAKE_DIR/cursor.txt" || return 1
  record "$name" 5.8 "$@"
  unfake
  check "$name" 0 "$FINISHED and warnings == ['$KEYS_WARN'] and last['keyboardTracked'] is False" \
    || return 1
  logged "$name" "$name" "calls('SelectSources')[-1]['options']['cursor_mode'] == 4"
  if problems=$($PY "$HERE/check_input.py" stream "$OUT/$name" "$TMP/$name.out" "$runs" \
    ${still:+"$OUT/$name/video.mp4" "$still"} 2>&1); then
    ok "$name pointer"
  else
    bad "$name pointer" "$problems"
  fi
}
cursor_run cursor_display "0.5,0.5,arrow,0 0.25,0.25,text,0.7 0.75,0.75,pointer,1.2 \
  0.1,0.1,arrow,1.0 0.2,0.2,arrow,0.5 0.3,0.3,arrow,0" 4
if full; then
  # An area: places against it, outside it not clamped. A window: against the window's stream.
  cursor_run cursor_area "0.5,0.5,arrow,0 0,0,text,0.7 1,1,pointer,1.2 -0.3,-0.3,arrow,1.0 \
    -0.1,-0.1,arrow,0.5 0.1,0.1,arrow,0" "" --rect 240,135,480,270
  cursor_run cursor_window "0.5,0.5,arrow,0 0.25,0.25,text,0.7 0.75,0.75,pointer,1.2 \
    0.1,0.1,arrow,1.0 0.2,0.2,arrow,0.5 0.3,0.3,arrow,0" "" --window 1

  # A desktop without cursor metadata (as the wlroots portal): the cursor hidden, and the run
  # says the pointer is not reported.
  if fake no_cursor_metadata --no-cursor-metadata; then
    record no_cursor_metadata 1.5
    unfake
    check no_cursor_metadata 0 "$FINISHED and warnings == ['$POINTER_WARN', '$KEYS_WARN']"
    logged no_cursor_metadata no_cursor_metadata \
      "calls('SelectSources')[-1]['options']['cursor_mode'] == 1"
  fi
fi

if full; then
  # A window where the desktop offers none: a clear error, not a recording of the whole output.
  # The portal was asked what it offers (it is not an error of some other layer), and no cast began.
  fake no_window --no-window
  refused no_window --window 1
  unfake
  logged no_window no_window "any(r.get('interface') == 'org.freedesktop.portal.ScreenCast' \
    for r in calls('Get') + calls('GetAll')) and not responses('Start')"
  check no_window 1 "names == ['error'] and len(ev[0]['message']) > 0 \
    and not ev[0]['message'].startswith('$PERM')"
  no_video no_window
fi

echo "ottercap wayland e2e: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
