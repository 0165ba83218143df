#!/usr/bin/env bash
# Screen recording of a busy 1080p screen: `ottercap record --fps 60` against the ffmpeg x11grab
# command a user would type, with the same encoder settings (libx264 ultrafast, the same average
# bit rate, a key frame every 60 frames, no B-frames, 4:2:0). Both run on an X server of our own
# (Xvfb 1920x1080x24, no window manager) while frame_painter redraws the whole screen 60 times a
# second; the two alternate within each round so that a busy machine slows both alike. A
# static-screen run of ottercap (nothing drawn) shows its idle cost.
#
# Frames written: ottercap's "finished" event (checked against the file's packet count), ffmpeg's
# packet count. Frames offered: the pictures the painter drew between the recorder's start and
# the stop request. Every picture carries its number in two stamps, so the recordings are read
# back too: distinct pictures against the pictures shown between the first and the last one
# recorded, pictures missing, repeated, torn (the stamps disagree), unreadable, out of order.
# CPU: user + system seconds of the whole process (GNU time), and the rate while recording (from
# /proc); memory: the peak resident set.
#
# Goals (reported, a miss is not an error): ottercap frames written / offered >= 0.97, ottercap
# CPU / ffmpeg CPU <= 0.8, static-screen CPU <= 0.03 of one core. Exits non-zero only when
# something could not be measured.
# Usage: bench/capture_bench.sh BUILD_DIR [SECONDS (20)] [ROUNDS (2)]
# PAINTER_FPS in the environment changes the painter's rate (60; 59.94 sweeps its phase against
# a 60 Hz grabber once every 17 s instead of holding whatever phase the start gave).
# LEAVE_OUT=1 measures leaving a window out instead: a 400 x 300 window of another process lies
# on the busy screen, and ottercap records with "--exclude-pid" of that process against the same
# recording without it (goals: CPU at most 1.15 times, frames written / offered >= 0.97), and
# with "--exclude-pid" of a process without windows (the same cost as without the option).
set -euo pipefail

usage() {
  echo "usage: $0 BUILD_DIR [SECONDS] [ROUNDS]" >&2
  exit 2
}
[[ $# -ge 1 && $# -le 3 && -d $1 ]] || usage
BUILD=$(realpath "$1")
RUN_SECONDS=${2:-20}
ROUNDS=${3:-2}
[[ $RUN_SECONDS =~ ^[0-9]+(\.[0-9]+)?$ && $ROUNDS =~ ^[1-9][0-9]*$ ]] || usage
OTTERCAP=$BUILD/recorder/front/ottercap
PAINTER=$BUILD/bench/frame_painter
WIDTH=1920
HEIGHT=1080
FPS=60
PAINTER_FPS=${PAINTER_FPS:-$FPS}
# The average bit rate ottercap picks for this size: width * height * 5, within [8e6, 6e7].
BITRATE=$((WIDTH * HEIGHT * 5))
((BITRATE < 8000000)) && BITRATE=8000000
((BITRATE > 60000000)) && BITRATE=60000000
STAMP_CELL=32 # the stamp layout of frame_painter.cpp
STAMP_BITS=32
TICK=$(getconf CLK_TCK)

die() {
  echo "capture_bench: $*" >&2
  exit 1
}
note() { echo "  note: $*"; }
LEAVE_OUT=${LEAVE_OUT:-0}
TEST_WINDOW=$BUILD/tests/otter_test_window
[[ $LEAVE_OUT == 1 ]] || TEST_WINDOW=""
for program in "$OTTERCAP" "$PAINTER" $TEST_WINDOW; do
  [[ -x $program ]] || die "$program is not built"
done
for tool in Xvfb ffmpeg ffprobe /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || die "$tool is not installed"
done

TMP=$(mktemp -d)
export HOME=$TMP/home XDG_RUNTIME_DIR=$TMP/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMP/results" && chmod 700 "$XDG_RUNTIME_DIR"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT
trap "" PIPE # a recorder that has already ended must not take the script down

# --- the X server -----------------------------------------------------------------------------
exec 5>"$TMP/displayfd"
Xvfb -displayfd 5 -screen 0 ${WIDTH}x${HEIGHT}x24 -nolisten tcp -noreset >"$TMP/xvfb.log" 2>&1 &
XVFB_PID=$!
PIDS+=("$XVFB_PID")
exec 5>&-
for _ in $(seq 100); do [[ -s $TMP/displayfd ]] && break; sleep 0.1; done
[[ -s $TMP/displayfd ]] || die "Xvfb did not start: $(head -c 300 "$TMP/xvfb.log")"
DISPLAY=:$(head -n1 "$TMP/displayfd")
export DISPLAY

# --- helpers ----------------------------------------------------------------------------------
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }
# cpu_ticks PID: user + system clock ticks of a live process (0 once it is gone).
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) } # the command name may hold spaces
  awk '{ print $12 + $13 }' <<<"$stat"
}
# child_of PID: the process GNU time started.
child_of() {
  local child=""
  for _ in $(seq 200); do
    child=$(awk '{ print $1 }' "/proc/$1/task/$1/children" 2>/dev/null || true)
    [[ -n $child ]] && break
    sleep 0.01
  done
  [[ -n $child ]] || die "no process under $1"
  echo "$child"
}
# wait_for FILE PATTERN SECONDS: until FILE holds a line matching PATTERN.
wait_for() {
  local tries=$(($3 * 200)) i
  for ((i = 0; i < tries; i++)); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    sleep 0.005
  done
  return 1
}
# wait_exit PID SECONDS: waits for a child of ours, stopping it when it overstays; sets RC.
wait_exit() {
  local tries=$(($2 * 10)) i
  for ((i = 0; i < tries; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    RC=124
    return
  fi
  RC=0
  wait "$1" || RC=$?
}
# Results, one file per kind and field, one line per run.
put() { echo "$3" >>"$TMP/results/$1.$2"; }
last() { tail -n1 "$TMP/results/$1.$2"; }
values() { if [[ -s $TMP/results/$1.$2 ]]; then paste -sd' ' "$TMP/results/$1.$2"; else echo -; fi; }
median() {
  [[ -s $TMP/results/$1.$2 ]] || { echo -; return; }
  sort -g "$TMP/results/$1.$2" | awk '{ v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m + 0 }'
}

# --- the painter ------------------------------------------------------------------------------
painter_start() {
  "$PAINTER" --fps "$PAINTER_FPS" >"$TMP/painter.out" 2>"$TMP/painter.err" &
  PAINTER_PID=$!
  PIDS+=("$PAINTER_PID")
  wait_for "$TMP/painter.out" '^ready' 10 ||
    die "frame_painter did not start: $(head -c 300 "$TMP/painter.err")"
  grep -q '^ready.*shm' "$TMP/painter.out" || note "the painter draws without MIT-SHM"
  sleep 0.5 # the screen is busy before a recorder starts
}
# painter_count: "PICTURES SECONDS", the pictures drawn so far and the painter's clock.
painter_count() {
  local before i
  before=$(grep -c '^count' "$TMP/painter.out" || true)
  kill -USR1 "$PAINTER_PID"
  for ((i = 0; i < 400; i++)); do
    (($(grep -c '^count' "$TMP/painter.out" || true) > before)) && break
    sleep 0.005
  done
  (($(grep -c '^count' "$TMP/painter.out" || true) > before)) || die "frame_painter does not answer"
  grep '^count' "$TMP/painter.out" | tail -n1 | cut -d' ' -f2-
}
painter_stop() {
  kill -TERM "$PAINTER_PID"
  wait_exit "$PAINTER_PID" 10
  [[ $RC -eq 0 ]] || die "frame_painter ended with status $RC"
}

# --- reading the stamps back ------------------------------------------------------------------
cat >"$TMP/stamps.py" <<'PY'
# Reads both stamps of every frame (gray; the top stamp above the bottom one) from standard input
# and prints what it found as key=value pairs.
import sys
cell, bits = int(sys.argv[1]), int(sys.argv[2])
width = cell * bits
frame_bytes = width * 2 * cell
inset = cell // 4
samples = len(range(inset, cell - inset, 2)) ** 2

def word(frame, top):
    value = 0
    for bit in range(bits):
        total = 0
        for y in range(top + inset, top + cell - inset, 2):
            row = y * width + bit * cell
            total += sum(frame[row + inset:row + cell - inset:2])
        value = (value << 1) | (total > 128 * samples)
    return value

def number(value):
    n = value >> 8
    return n if ((n * 0x9E3779B1) >> 24) & 0xFF == value & 0xFF else None

frames = unreadable = torn = repeated = backwards = 0
seen = set()
previous = None
while True:
    frame = sys.stdin.buffer.read(frame_bytes)
    if len(frame) < frame_bytes:
        break
    frames += 1
    top, bottom = number(word(frame, 0)), number(word(frame, cell))
    if top is None or bottom is None:
        unreadable += 1
        continue
    if top != bottom:
        torn += 1
        continue
    if top == previous:
        repeated += 1
    elif previous is not None and top < previous:
        backwards += 1
    previous = top
    seen.add(top)
ordered = sorted(seen)
gaps = [b - a - 1 for a, b in zip(ordered, ordered[1:]) if b - a > 1]
span = ordered[-1] - ordered[0] + 1 if ordered else 0
print(f"decoded={frames} distinct={len(seen)} span={span} missing={span - len(seen)} "
      f"gaps={len(gaps)} longest_gap={max(gaps, default=0)} repeated={repeated} torn={torn} "
      f"unreadable={unreadable} backwards={backwards}")
PY
# stamps VIDEO: key=value pairs about the pictures found in VIDEO.
stamps() {
  local size w=$((STAMP_CELL * STAMP_BITS)) filter=""
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height \
    -of csv=p=0:s=x "$1")
  [[ $size == "${WIDTH}x${HEIGHT}" ]] || filter="scale=${WIDTH}:${HEIGHT},"
  filter+="split[a][b];[a]crop=$w:$STAMP_CELL:0:0[t];"
  filter+="[b]crop=$w:$STAMP_CELL:iw-$w:ih-${STAMP_CELL}[u];[t][u]vstack,format=gray"
  # The raw muxer complains of equal times when frames lie closer than its time base; it still
  # writes every frame, which the caller checks.
  ffmpeg -nostdin -v error -i "$1" -filter_complex "$filter" -fps_mode passthrough \
    -f rawvideo - 2>"$TMP/stamps.err" | /usr/bin/python3 "$TMP/stamps.py" $STAMP_CELL $STAMP_BITS
}
packets() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "$1"
}
field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }

# --- one run ----------------------------------------------------------------------------------
# measure KIND NAME FRAMES VIDEO WALL CPU_TICKS XVFB_TICKS START_MARK END_MARK: files the run's
# figures (GNU time's totals in $TMP/NAME.time).
measure() {
  local kind=$1 name=$2 frames=$3 video=$4 wall=$5 user sys rss
  read -r _ user sys rss <"$TMP/$name.time" || die "$name: no times"
  put "$kind" frames "$frames"
  put "$kind" cpu "$(calc "$user + $sys" 2)"
  put "$kind" rss "$(calc "$rss / 1024" 0)"
  put "$kind" rate "$(calc "$6 / $TICK / $wall")"
  put "$kind" xrate "$(calc "$7 / $TICK / $wall")"
  [[ $kind == static ]] && return
  local c0 s0 c1 s1 read_back key
  read -r c0 s0 <<<"$8"
  read -r c1 s1 <<<"$9"
  put "$kind" offered $((c1 - c0))
  put "$kind" ratio "$(calc "$frames / ($c1 - $c0)")"
  put "$kind" painter "$(calc "($c1 - $c0) / ($s1 - $s0)" 1)"
  read_back=$(stamps "$video") || die "$name: cannot read $video back: $(tail -c 300 "$TMP/stamps.err")"
  [[ $(field "$read_back" decoded) == "$frames" ]] ||
    note "$name: $frames frames written but $(field "$read_back" decoded) decoded"
  put "$kind" complete "$(calc "$(field "$read_back" distinct) / $(field "$read_back" span)")"
  for key in distinct span missing gaps longest_gap repeated torn unreadable backwards; do
    put "$kind" "$key" "$(field "$read_back" "$key")"
  done
  echo "  $kind: $frames frames written of $((c1 - c0)) offered, $(last "$kind" cpu) s CPU," \
    "$(last "$kind" rss) MB; read back: $read_back"
}

# record NAME KIND (ottercap|static|plain|leftout) [OPTIONS...]: go, RUN_SECONDS, stop.
record() {
  local name=$1 kind=$2 ctl pid mark0="" mark1="" p0 x0 t0 p1 x1 t1
  shift 2
  mkfifo "$TMP/$name.in"
  /usr/bin/time -f '%e %U %S %M' -o "$TMP/$name.time" \
    "$OTTERCAP" record --out "$TMP/$name" --fps $FPS "$@" \
    <"$TMP/$name.in" >"$TMP/$name.out" 2>"$TMP/$name.err" &
  local tpid=$!
  PIDS+=("$tpid")
  exec {ctl}>"$TMP/$name.in"
  pid=$(child_of "$tpid")
  wait_for "$TMP/$name.out" '"event":"(prepared|error)"' 30 || die "$name: ottercap never got ready"
  grep -q '"event":"prepared"' "$TMP/$name.out" || die "$name: $(head -c 300 "$TMP/$name.out")"
  echo go >&"$ctl"
  wait_for "$TMP/$name.out" '"event":"(started|error)"' 30 || die "$name: ottercap never started"
  grep -q '"event":"started"' "$TMP/$name.out" || die "$name: $(head -c 300 "$TMP/$name.out")"
  [[ $kind == static ]] || mark0=$(painter_count)
  p0=$(cpu_ticks "$pid") x0=$(cpu_ticks "$XVFB_PID") t0=$(now)
  sleep "$RUN_SECONDS"
  p1=$(cpu_ticks "$pid") x1=$(cpu_ticks "$XVFB_PID") t1=$(now)
  [[ $kind == static ]] || mark1=$(painter_count)
  echo stop >&"$ctl"
  wait_exit "$tpid" 120
  exec {ctl}>&-
  [[ $RC -eq 0 ]] || die "$name: ottercap ended with status $RC: $(tail -c 300 "$TMP/$name.out")"
  [[ ! -s $TMP/$name.err ]] || note "$name: ottercap wrote to standard error: $(head -c 200 "$TMP/$name.err")"
  local finished frames written
  finished=$(grep '"event":"finished"' "$TMP/$name.out") || die "$name: no finished event"
  frames=$(/usr/bin/python3 -c 'import json, sys; print(json.loads(sys.argv[1])["frames"])' \
    "$finished") || die "$name: unreadable finished event: $finished"
  written=$(packets "$TMP/$name/video.mp4") || die "$name: no readable video"
  [[ $written == "$frames" ]] || note "$name: \"finished\" says $frames frames, the file holds $written"
  measure "$kind" "$name" "$frames" "$TMP/$name/video.mp4" "$(calc "$t1 - $t0")" \
    $((p1 - p0)) $((x1 - x0)) "$mark0" "$mark1"
  [[ $kind != static ]] ||
    echo "  static: $frames frames written, $(last static rate) of a core while recording," \
      "$(last static cpu) s CPU in all, $(last static rss) MB"
  rm -rf "${TMP:?}/$name"
}

# reference NAME: the ffmpeg command for RUN_SECONDS after its first frame, ended with "q".
reference() {
  local name=$1 ctl pid mark0 mark1 p0 x0 t0 p1 x1 t1
  mkfifo "$TMP/$name.in"
  /usr/bin/time -f '%e %U %S %M' -o "$TMP/$name.time" \
    ffmpeg -hide_banner -loglevel error -stats -stats_period 0.1 \
    -f x11grab -framerate $FPS -video_size ${WIDTH}x${HEIGHT} -i "$DISPLAY" \
    -c:v libx264 -preset ultrafast -b:v $BITRATE -g $FPS -bf 0 -pix_fmt yuv420p \
    -y "$TMP/$name.mp4" <"$TMP/$name.in" >/dev/null 2>"$TMP/$name.err" &
  local tpid=$!
  PIDS+=("$tpid")
  exec {ctl}>"$TMP/$name.in"
  pid=$(child_of "$tpid")
  wait_for "$TMP/$name.err" 'frame=' 30 ||
    die "$name: ffmpeg did not start: $(head -c 300 "$TMP/$name.err")"
  mark0=$(painter_count)
  p0=$(cpu_ticks "$pid") x0=$(cpu_ticks "$XVFB_PID") t0=$(now)
  sleep "$RUN_SECONDS"
  p1=$(cpu_ticks "$pid") x1=$(cpu_ticks "$XVFB_PID") t1=$(now)
  mark1=$(painter_count)
  echo q >&"$ctl"
  wait_exit "$tpid" 120
  exec {ctl}>&-
  [[ $RC -eq 0 ]] || die "$name: ffmpeg ended with status $RC: $(tail -c 300 "$TMP/$name.err")"
  local written dup
  written=$(packets "$TMP/$name.mp4") || die "$name: no readable video"
  # x11grab into MP4 keeps a constant rate: a late grab is filled with copies of the last one.
  dup=$(tr '\r' '\n' <"$TMP/$name.err" | grep -o 'dup=[0-9]*' | tail -n1 | cut -d= -f2 || true)
  put ffmpeg dup "${dup:-0}"
  measure ffmpeg "$name" "$written" "$TMP/$name.mp4" "$(calc "$t1 - $t0")" \
    $((p1 - p0)) $((x1 - x0)) "$mark0" "$mark1"
  rm -f "$TMP/$name.mp4"
}

# --- leaving a window out ---------------------------------------------------------------------
# A 400 x 300 window of its own process in the middle of the painter's screen, on top of it.
leave_out_rounds() {
  local round window_pid
  for ((round = 1; round <= ROUNDS; round++)); do
    echo "round $round"
    painter_start
    "$TEST_WINDOW" --geometry 400x300+760+390 --color c03090 >"$TMP/window.out" 2>&1 &
    window_pid=$!
    PIDS+=("$window_pid")
    wait_for "$TMP/window.out" '^ready' 10 || die "the test window did not show"
    if ((round % 2)); then
      record "plain$round" plain
      record "leftout$round" leftout --exclude-pid "$window_pid"
      record "nowindow$round" nowindow --exclude-pid $$
    else
      record "nowindow$round" nowindow --exclude-pid $$
      record "leftout$round" leftout --exclude-pid "$window_pid"
      record "plain$round" plain
    fi
    kill "$window_pid"
    wait "$window_pid" 2>/dev/null || true
    painter_stop
    sleep 0.5
  done
  echo
  echo "medians of $ROUNDS rounds, runs of ${RUN_SECONDS} s"
  printf '%-32s %9s %9s %9s   %s\n' "" plain leftout nowindow \
    "each run: plain | leftout | nowindow"
  local label field
  while IFS=: read -r label field; do
    printf '%-32s %9s %9s %9s   %s | %s | %s\n' "$label" "$(median plain "$field")" \
      "$(median leftout "$field")" "$(median nowindow "$field")" "$(values plain "$field")" \
      "$(values leftout "$field")" "$(values nowindow "$field")"
  done <<'ROWS'
frames written:frames
frames offered:offered
written / offered:ratio
distinct / shown:complete
pictures torn (stamps disagree):torn
CPU seconds (user + system):cpu
CPU while recording (cores):rate
X server CPU while recording:xrate
peak RSS (MB):rss
ROWS
  echo
  goal "leftout CPU / plain CPU" "$(calc "$(median leftout rate) / $(median plain rate)")" "<=" 1.15
  goal "leftout frames written / offered" "$(median leftout ratio)" ">=" 0.97
  goal "nowindow CPU / plain CPU" "$(calc "$(median nowindow rate) / $(median plain rate)")" \
    "<=" 1.05
  echo "  (with the X server's CPU: leftout" \
    "$(calc "($(median leftout rate) + $(median leftout xrate)) / ($(median plain rate) + $(median plain xrate))")," \
    "nowindow" \
    "$(calc "($(median nowindow rate) + $(median nowindow xrate)) / ($(median plain rate) + $(median plain xrate))")" \
    "times plain)"
}

goal() { # LABEL VALUE OPERATOR LIMIT
  local verdict=missed
  (($(awk "BEGIN { print ($2 $3 $4) ? 1 : 0 }"))) && verdict=met
  printf '%-42s %7s  (goal %s %s) %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

if [[ $LEAVE_OUT == 1 ]]; then
  echo "leaving a 400x300 window out of a ${WIDTH}x${HEIGHT} $FPS fps capture: $ROUNDS rounds of" \
    "${RUN_SECONDS} s runs on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  leave_out_rounds
  exit 0
fi

# --- the rounds -------------------------------------------------------------------------------
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "capture at ${WIDTH}x${HEIGHT}, $FPS fps (painter $PAINTER_FPS), bit rate $BITRATE: $ROUNDS rounds of" \
  "${RUN_SECONDS} s runs on $(nproc) cores, load average $load_start"
for ((round = 1; round <= ROUNDS; round++)); do
  echo "round $round"
  painter_start
  if ((round % 2)); then
    record "ottercap$round" ottercap
    reference "ffmpeg$round"
  else
    reference "ffmpeg$round"
    record "ottercap$round" ottercap
  fi
  painter_stop
  sleep 0.5
  record "static$round" static
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the report -------------------------------------------------------------------------------
row() { # LABEL FIELD [KINDS]
  local kinds=${3:-ottercap ffmpeg} cells=() runs=() kind
  for kind in ottercap ffmpeg; do
    if [[ " $kinds " == *" $kind "* ]]; then
      cells+=("$(median "$kind" "$2")")
      runs+=("$(values "$kind" "$2")")
    else
      cells+=("")
      runs+=("")
    fi
  done
  printf '%-32s %9s %9s   %s | %s\n' "$1" "${cells[@]}" "${runs[@]}"
}
echo
echo "medians of $ROUNDS rounds, runs of ${RUN_SECONDS} s; load average $load_start at the start," \
  "$load_end at the end"
printf '%-32s %9s %9s   %s\n' "" ottercap ffmpeg "each run: ottercap | ffmpeg"
row "frames written" frames
row "frames offered" offered
row "painter pictures a second" painter
row "written / offered" ratio
row "distinct pictures read back" distinct
row "pictures shown, first to last" span
row "distinct / shown" complete
row "pictures missing in between" missing
row "gaps in the pictures" gaps
row "longest gap (pictures)" longest_gap
row "pictures repeated" repeated
row "frames ffmpeg duplicated" dup ffmpeg
row "pictures torn (stamps disagree)" torn
row "pictures unreadable" unreadable
row "pictures out of order" backwards
row "CPU seconds (user + system)" cpu
row "CPU while recording (cores)" rate
row "X server CPU while recording" xrate
row "peak RSS (MB)" rss
printf '%-32s %9s %9s   %s\n' "static screen: frames written" "$(median static frames)" "" \
  "$(values static frames)"
printf '%-32s %9s %9s   %s\n' "static screen: CPU (cores)" "$(median static rate)" "" \
  "$(values static rate)"
printf '%-32s %9s %9s   %s\n' "static screen: peak RSS (MB)" "$(median static rss)" "" \
  "$(values static rss)"
echo
goal "ottercap frames written / offered" "$(median ottercap ratio)" ">=" 0.97
echo "  (read back: $(median ottercap complete) of the pictures shown were recorded," \
  "ffmpeg $(median ffmpeg complete))"
goal "ottercap CPU / ffmpeg CPU" "$(calc "$(median ottercap cpu) / $(median ffmpeg cpu)")" "<=" 0.8
goal "ottercap static-screen CPU (cores)" "$(median static rate)" "<=" 0.03
