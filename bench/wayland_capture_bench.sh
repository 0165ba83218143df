#!/usr/bin/env bash
# Screen recording on a Wayland desktop (the screen-cast portal and PipeWire) against the X11 path,
# CPU per recorded frame. The same load on both: frame_painter redraws a 1920x1080 screen FPS
# times a second, once on Xvfb (recorded by the X11 back end) and once on the XWayland of a
# headless sway (recorded through xdg-desktop-portal-wlr and PipeWire: the desktop of
# tests/e2e/wayland_session.sh). The two alternate within each round, so a busy machine slows
# both alike. `ottercap record --fps FPS` on both, no sound.
#
# Frames written: ottercap's "finished" event. Frames offered: on X11 the pictures the painter
# drew between "started" and the stop request; on Wayland the pictures the portal passed on to
# PipeWire meanwhile (the buffers its log says it queued), which may be fewer than the painter
# drew: the compositor and the portal copy each picture twice more on the way. CPU: user +
# system time of the recorder while it recorded (from /proc, "started" to the stop request), per
# frame written.
#
# Goals (reported, a miss is not an error): Wayland CPU per frame / X11 CPU per frame <= 1.2;
# frames written / offered >= 0.97 on each path. Exits non-zero only when something could not be
# measured. Needs root (the Wayland desktop runs as a user of its own).
# Usage: bench/wayland_capture_bench.sh BUILD_DIR [SECONDS (10)] [ROUNDS (2)] [FPS (60)]
set -uo pipefail

usage() {
  echo "usage: $0 BUILD_DIR [SECONDS] [ROUNDS] [FPS]" >&2
  exit 2
}
[[ $# -ge 1 && $# -le 4 && -d $1 ]] || usage
BUILD=$(realpath "$1")
RUN_SECONDS=${2:-10}
ROUNDS=${3:-2}
FPS=${4:-60}
[[ $RUN_SECONDS =~ ^[0-9]+(\.[0-9]+)?$ && $ROUNDS =~ ^[1-9][0-9]*$ && $FPS =~ ^[1-9][0-9]*$ ]] ||
  usage
OTTERCAP=$BUILD/recorder/front/ottercap
PAINTER=$BUILD/bench/frame_painter
HERE=$(cd "$(dirname "$0")" && pwd)
E2E=$HERE/../tests/e2e
WIDTH=1920
HEIGHT=1080
TICK=$(getconf CLK_TCK)

die() {
  echo "wayland_capture_bench: $*" >&2
  exit 1
}
note() { echo "  note: $*"; }
for program in "$OTTERCAP" "$PAINTER"; do
  [[ -x $program ]] || die "$program is not built"
done
for tool in Xvfb sway pipewire wireplumber /usr/bin/python3; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps.sh)"
done

source "$HERE/bench_support.sh"
bench_scratch
chmod 755 "$TMP" # the Wayland desktop's user reads below it
# --- the two desktops ---------------------------------------------------------------------------
start_xvfb $WIDTH $HEIGHT
XVFB_DISPLAY=$DISPLAY
unset DISPLAY
mkdir -p "$TMP/x11/home" "$TMP/x11/run" && chmod 700 "$TMP/x11/run"

# shellcheck source=../tests/e2e/wayland_session.sh
source "$E2E/wayland_session.sh"
"$E2E/portal_wlr_build.sh" >/dev/null || die "the wlr portal could not be built"
# The portal logs each buffer it queues at its most detailed level.
WL_PORTAL_LOG=TRACE start_wayland_session $WIDTH $HEIGHT || die "the Wayland desktop did not start"
PORTAL_LOG=$WL_LOG/xdg-desktop-portal-wlr.log
portal_frames() { grep -c 'pipewire: enqueueing buffer' "$PORTAL_LOG" || true; }
as_wl_user test -x "$OTTERCAP" || die "$WL_USER cannot run $OTTERCAP"
OUT=$TMP/wl-out
mkdir -p "$OUT" && chown "$WL_USER" "$OUT"

# --- one run ------------------------------------------------------------------------------------
# painter_count LOG PID: pictures drawn so far.
painter_count() {
  local before i
  before=$(grep -c '^count' "$1" || true)
  kill -USR1 "$2"
  for ((i = 0; i < 400; i++)); do
    (($(grep -c '^count' "$1" || true) > before)) && break
    sleep 0.005
  done
  grep '^count' "$1" | tail -n1 | cut -d' ' -f2
}

# run KIND NAME: the painter on KIND's desktop, a recording of it, the figures.
run() {
  local kind=$1 name=$2 plog ppid rpid
  mkfifo "$TMP/$name.in"
  if [[ $kind == x11 ]]; then
    plog=$TMP/$name.painter
    DISPLAY=$XVFB_DISPLAY "$PAINTER" --fps "$FPS" >"$plog" 2>&1 &
    ppid=$!
    PIDS+=("$ppid")
  else
    plog=$WL_LOG/$(basename "$PAINTER").log
    : >"$plog"
    wl_spawn "$PAINTER" --fps "$FPS"
    ppid=$WL_PID
  fi
  wait_for "$plog" '^ready' 10 || die "$name: the painter did not start: $(tail -c 300 "$plog")"
  sleep 0.5
  if [[ $kind == x11 ]]; then
    env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u DBUS_SESSION_BUS_ADDRESS DISPLAY=$XVFB_DISPLAY \
      HOME=$TMP/x11/home XDG_RUNTIME_DIR=$TMP/x11/run \
      "$OTTERCAP" record --out "$TMP/$name" --fps "$FPS" <"$TMP/$name.in" >"$TMP/$name.out" \
      2>"$TMP/$name.err" 3>&- &
  else
    wl_env
    env -u WAYLAND_DISPLAY -u DISPLAY -u SWAYSOCK "${WL_ENV[@]}" "${WL_AS[@]}" \
      "$OTTERCAP" record --out "$OUT/$name" --fps "$FPS" <"$TMP/$name.in" >"$TMP/$name.out" \
      2>"$TMP/$name.err" 3>&- &
  fi
  rpid=$!
  exec {control}>"$TMP/$name.in"
  wait_for "$TMP/$name.out" '"event":"(prepared|error)"' 30 || die "$name: ottercap never got ready"
  echo go >&"$control"
  wait_for "$TMP/$name.out" '"event":"(started|error)"' 30 || die "$name: ottercap never started"
  grep -q '"event":"started"' "$TMP/$name.out" || die "$name: $(head -c 300 "$TMP/$name.out")"
  local ticks0 pics0 ticks1 pics1 cast0 cast1
  ticks0=$(cpu_ticks "$rpid")
  pics0=$(painter_count "$plog" "$ppid")
  cast0=$(portal_frames)
  sleep "$RUN_SECONDS"
  ticks1=$(cpu_ticks "$rpid")
  pics1=$(painter_count "$plog" "$ppid")
  cast1=$(portal_frames)
  echo stop >&"$control"
  exec {control}>&-
  local i
  for ((i = 0; i < 300; i++)); do kill -0 "$rpid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$rpid" 2>/dev/null && die "$name: ottercap did not stop"
  wait "$rpid" || die "$name: ottercap ended with status $?: $(tail -c 300 "$TMP/$name.out")"
  kill -TERM "$ppid" 2>/dev/null
  wait "$ppid" 2>/dev/null
  [[ ! -s $TMP/$name.err ]] || note "$name: ottercap wrote to standard error: $(head -c 200 "$TMP/$name.err")"
  local frames
  frames=$(grep '"event":"finished"' "$TMP/$name.out" | /usr/bin/python3 -c \
    'import json, sys; print(json.loads(sys.stdin.read())["frames"])') ||
    die "$name: no finished event: $(tail -c 300 "$TMP/$name.out")"
  ((frames > 0)) || die "$name: no frames written"
  local cpu=$(calc "($ticks1 - $ticks0) / $TICK" 3)
  put "$kind" cpu_per_frame "$(calc "$cpu * 1000 / $frames" 3)"
  put "$kind" rate "$(calc "$cpu / $RUN_SECONDS" 3)"
  put "$kind" frames "$frames"
  local offered=$((pics1 - pics0))
  [[ $kind == wayland ]] && offered=$((cast1 - cast0))
  ((offered > 0)) || die "$name: nothing offered"
  put "$kind" drawn "$((pics1 - pics0))"
  put "$kind" offered "$offered"
  put "$kind" ratio "$(calc "$frames / $offered" 3)"
  echo "  $name: $frames frames written of $offered offered ($((pics1 - pics0)) drawn), ${cpu} s" \
    "CPU ($(calc "$cpu * 1000 / $frames" 2) ms a frame)"
}

echo "  1920x1080, $FPS pictures a second, $RUN_SECONDS s a run, $ROUNDS rounds"
for ((round = 1; round <= ROUNDS; round++)); do
  if ((round % 2)); then
    run x11 "x11-$round"
    run wayland "wayland-$round"
  else
    run wayland "wayland-$round"
    run x11 "x11-$round"
  fi
done

printf '\n%-36s %9s %9s   %s\n' "" X11 Wayland "each run: X11 | Wayland"
row() {
  printf '%-36s %9s %9s   %s | %s\n' "$1" "$(median x11 "$2")" "$(median wayland "$2")" \
    "$(values x11 "$2")" "$(values wayland "$2")"
}
row "pictures drawn" drawn
row "frames offered" offered
row "frames written" frames
row "written / offered" ratio
row "CPU while recording (cores)" rate
row "CPU per frame written (ms)" cpu_per_frame
goal() {
  local verdict=met
  awk "BEGIN { exit !($2 $3 $4) }" || verdict=MISSED
  printf '  goal %-40s %8s %s %s  %s\n' "$1" "$2" "$3" "$4" "$verdict"
}
echo
goal "Wayland / X11 CPU per frame" \
  "$(calc "$(median wayland cpu_per_frame) / $(median x11 cpu_per_frame)")" "<=" 1.2
goal "X11 frames written / offered" "$(median x11 ratio)" ">=" 0.97
goal "Wayland frames written / offered" "$(median wayland ratio)" ">=" 0.97
