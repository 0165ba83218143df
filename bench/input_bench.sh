#!/usr/bin/env bash
# What tracking the user's input costs while recording: `ottercap record` of a still 1080p screen
# (Xvfb 1920x1080x24 of our own, no window manager) while xdotool moves the pointer round a
# circle, a few pixels every 10 ms, clicks every 2 s and types a five-letter word every 5 s.
# The reference, measured in the same run, is the same recording with the pointer left still and
# no input at all: what the tracker costs when there is nothing to follow.
#
# CPU, between the "started" event and the stop request (from /proc, as a fraction of one core):
# the tracker's threads, that is the main thread (TID == PID: the loop that samples the pointer
# 60 times a second and classifies the cursor every 0.05 s) and "otter.input" (the XInput 2
# reader), against the whole recorder. The main thread carries the loop's other small duties too;
# the still run shows their floor. events.json: its size, extrapolated to an hour, the pointer
# samples a second in it, the longest gap between two samples, and the clicks and keys it holds
# against those xdotool sent.
#
# Goal (reported, a miss is not an error): the tracker's threads under 0.01 of a core with the
# pointer moving. Ends with one JSON line. Exits non-zero only when something could not be
# measured.
# Usage: bench/input_bench.sh BUILD_DIR [SECONDS (60)]
set -euo pipefail

usage() {
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 2
}
[[ $# -ge 1 && $# -le 2 && -d $1 ]] || usage
BUILD=$(realpath "$1")
RUN_SECONDS=${2:-60}
[[ $RUN_SECONDS =~ ^[0-9]+$ ]] || usage
((RUN_SECONDS >= 5)) || usage
OTTERCAP=$BUILD/recorder/front/ottercap
WIDTH=1920
HEIGHT=1080
TICK=$(getconf CLK_TCK)
GOAL=0.01
# The pointer's path: a circle round the middle, one turn in STEPS moves of STEP_MS each.
RADIUS=300
STEPS=400
STEP_MS=10
SEGMENT_STEPS=100 # moves per xdotool run, so that the clicks and words can go in between
CLICK_EVERY=2     # segments
TYPE_EVERY=5
WORD=otter

die() {
  echo "input_bench: $*" >&2
  exit 1
}
note() { echo "  note: $*"; }
[[ -x $OTTERCAP ]] || die "$OTTERCAP is not built"
for tool in Xvfb xdotool /usr/bin/time /usr/bin/python3; do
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
# -noreset: without it the server resets (and recentres the pointer) whenever xdotool is its only
# client and leaves.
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
# ticks STAT_FILE: user + system clock ticks from a /proc stat file (0 once it is gone).
ticks() {
  local stat
  stat=$(cat "$1" 2>/dev/null) || { echo 0; return; }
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
# thread_named PID NAME: the TID of PID's thread called NAME.
thread_named() {
  local comm
  for comm in /proc/"$1"/task/*/comm; do
    [[ $(cat "$comm" 2>/dev/null) == "$2" ]] || continue
    comm=${comm%/comm}
    echo "${comm##*/}"
    return 0
  done
  return 1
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
# json_get JSON KEY: one field of a JSON object.
json_get() {
  /usr/bin/python3 -c 'import json, sys; v = json.loads(sys.argv[1])[sys.argv[2]]; print("-" if v is None else v)' "$1" "$2"
}
# Results, one file per run and field.
put() { echo "$3" >"$TMP/results/$1.$2"; }
get() { cat "$TMP/results/$1.$2"; }
verdict() { (($(awk "BEGIN { print ($1 $2 $3) ? 1 : 0 }"))) && echo met || echo missed; }

# --- the input --------------------------------------------------------------------------------
# One xdotool script per quarter of the circle, so that a single process makes SEGMENT_STEPS moves
# instead of one process per move.
for ((s = 0; s < STEPS / SEGMENT_STEPS; s++)); do
  awk -v first=$((s * SEGMENT_STEPS)) -v n=$SEGMENT_STEPS -v steps=$STEPS -v r=$RADIUS \
    -v cx=$((WIDTH / 2)) -v cy=$((HEIGHT / 2)) -v pause="$(calc "$STEP_MS / 1000")" 'BEGIN {
      for (k = first; k < first + n; k++) {
        a = 2 * 3.14159265358979 * k / steps
        printf "mousemove %d %d\nsleep %s\n", cx + r * cos(a), cy + r * sin(a), pause
      }
    }' >"$TMP/quarter$s.xdo"
done

# drive UNTIL: moves, clicks and words until the host clock passes UNTIL, ending after a whole
# segment; writes "SEGMENTS CLICKS KEYS" to $TMP/driven, or "failed: ..." when xdotool did.
drive() {
  local until=$1 segments=0 clicks=0 keys=0
  while awk "BEGIN { exit !($(now) < $until) }"; do
    xdotool "$TMP/quarter$((segments % (STEPS / SEGMENT_STEPS))).xdo" 2>>"$TMP/xdotool.err" ||
      { echo "failed: moving the pointer" >"$TMP/driven"; return; }
    segments=$((segments + 1))
    if ((segments % CLICK_EVERY == 0)); then
      xdotool click 1 2>>"$TMP/xdotool.err" || { echo "failed: clicking" >"$TMP/driven"; return; }
      clicks=$((clicks + 1))
    fi
    if ((segments % TYPE_EVERY == 0)); then
      xdotool type --delay 40 "$WORD" 2>>"$TMP/xdotool.err" ||
        { echo "failed: typing" >"$TMP/driven"; return; }
      keys=$((keys + ${#WORD}))
    fi
  done
  echo "$segments $clicks $keys" >"$TMP/driven"
}

# --- reading events.json ----------------------------------------------------------------------
cat >"$TMP/events.py" <<'PY'
# Reads events.json and the recording's duration; prints key=value pairs.
import json, os, sys
path, duration = sys.argv[1], float(sys.argv[2])
events = json.load(open(path))
cursor = events["cursor"]
times = [s[0] for s in cursor]
gaps = [b - a for a, b in zip(times, times[1:])]
moved = sum(1 for a, b in zip(cursor, cursor[1:]) if a[1:] != b[1:])
print(f"bytes={os.path.getsize(path)} samples={len(cursor)} "
      f"rate={len(cursor) / duration if duration > 0 else 0:.2f} "
      f"longest_gap={max(gaps, default=0) * 1000:.1f} moved={moved} "
      f"clicks={len(events['clicks'])} "
      f"unreleased={sum(1 for c in events['clicks'] if 'up' not in c)} "
      f"keys={len(events['keys'])} shortcuts={len(events['shortcuts'])} "
      f"kinds={len(events['cursorKinds'])}")
PY
field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }

# --- one run ----------------------------------------------------------------------------------
# record KIND (still|moving): go, RUN_SECONDS with or without input, stop; files the figures.
record() {
  local kind=$1 ctl pid tpid input t0 t1 m0 m1 i0 i1 p0 p1 x0 x1 wall
  local out=$TMP/$kind
  mkfifo "$out.in"
  /usr/bin/time -f '%e %U %S %M' -o "$out.time" "$OTTERCAP" record --out "$out" \
    <"$out.in" >"$out.out" 2>"$out.err" &
  tpid=$!
  PIDS+=("$tpid")
  exec {ctl}>"$out.in"
  pid=$(child_of "$tpid")
  wait_for "$out.out" '"event":"(prepared|error)"' 30 || die "$kind: ottercap never got ready"
  grep -q '"event":"prepared"' "$out.out" || die "$kind: $(head -c 300 "$out.out")"
  echo go >&"$ctl"
  wait_for "$out.out" '"event":"(started|error)"' 30 || die "$kind: ottercap never started"
  grep -q '"event":"started"' "$out.out" || die "$kind: $(head -c 300 "$out.out")"
  input=$(thread_named "$pid" otter.input) || die "$kind: no otter.input thread in ottercap"

  m0=$(ticks "/proc/$pid/task/$pid/stat") i0=$(ticks "/proc/$pid/task/$input/stat")
  p0=$(ticks "/proc/$pid/stat") x0=$(ticks "/proc/$XVFB_PID/stat") t0=$(now)
  if [[ $kind == moving ]]; then
    drive "$(calc "$t0 + $RUN_SECONDS")" &
    local dpid=$!
    PIDS+=("$dpid")
    wait "$dpid" || true
    [[ -s $TMP/driven ]] || die "the input driver ended without a word"
    ! grep -q '^failed' "$TMP/driven" ||
      die "xdotool $(cat "$TMP/driven"): $(tail -c 300 "$TMP/xdotool.err")"
  else
    sleep "$RUN_SECONDS"
  fi
  [[ -d /proc/$pid/task/$input ]] || die "$kind: the otter.input thread ended while recording"
  m1=$(ticks "/proc/$pid/task/$pid/stat") i1=$(ticks "/proc/$pid/task/$input/stat")
  p1=$(ticks "/proc/$pid/stat") x1=$(ticks "/proc/$XVFB_PID/stat") t1=$(now)
  echo stop >&"$ctl"
  wait_exit "$tpid" 120
  exec {ctl}>&-
  [[ $RC -eq 0 ]] || die "$kind: ottercap ended with status $RC: $(tail -c 300 "$out.out")"
  [[ ! -s $out.err ]] || note "$kind: ottercap wrote to standard error: $(head -c 200 "$out.err")"

  local finished duration frames tracked found
  finished=$(grep '"event":"finished"' "$out.out") || die "$kind: no finished event"
  duration=$(json_get "$finished" duration) || die "$kind: unreadable finished event: $finished"
  frames=$(json_get "$finished" frames)
  tracked=$(json_get "$finished" keyboardTracked)
  [[ $tracked == True ]] || note "$kind: ottercap says the keyboard was not tracked"
  [[ -s $out/events.json ]] || die "$kind: no events.json"
  found=$(/usr/bin/python3 "$TMP/events.py" "$out/events.json" "$duration") ||
    die "$kind: unreadable events.json"
  (($(field "$found" samples) > 0)) || die "$kind: no pointer samples in events.json"
  wall=$(calc "$t1 - $t0")

  put "$kind" wall "$wall"
  put "$kind" duration "$duration"
  put "$kind" frames "$frames"
  put "$kind" found "$found"
  put "$kind" main "$(calc "($m1 - $m0) / $TICK / $wall" 4)"
  put "$kind" input "$(calc "($i1 - $i0) / $TICK / $wall" 4)"
  put "$kind" tracker "$(calc "($m1 - $m0 + $i1 - $i0) / $TICK / $wall" 4)"
  put "$kind" recorder "$(calc "($p1 - $p0) / $TICK / $wall" 4)"
  put "$kind" xserver "$(calc "($x1 - $x0) / $TICK / $wall" 4)"
  echo "  $kind pointer: ${wall} s measured, $duration s recorded, $frames frames; $found"
  rm -rf "${out:?}"
}

# --- the runs ---------------------------------------------------------------------------------
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "input tracking at ${WIDTH}x${HEIGHT}: ${RUN_SECONDS} s runs on $(nproc) cores, load average" \
  "$load_start"
xdotool mousemove $((WIDTH / 2)) $((HEIGHT / 2)) || die "xdotool cannot move the pointer"
record still
sleep 0.5
record moving
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

moving_wall=$(get moving wall) moving_duration=$(get moving duration)
moving_frames=$(get moving frames) moving_found=$(get moving found)
moving_main=$(get moving main) moving_input=$(get moving input)
moving_tracker=$(get moving tracker) moving_recorder=$(get moving recorder)
moving_xserver=$(get moving xserver)
still_duration=$(get still duration) still_frames=$(get still frames) still_found=$(get still found)
still_main=$(get still main) still_input=$(get still input)
still_tracker=$(get still tracker) still_recorder=$(get still recorder)
still_xserver=$(get still xserver)
read -r segments sent_clicks sent_keys <"$TMP/driven"
moving_clicks=$(field "$moving_found" clicks)
moving_keys=$(field "$moving_found" keys)
[[ $moving_clicks == "$sent_clicks" ]] ||
  note "xdotool clicked $sent_clicks times, events.json holds $moving_clicks clicks"
[[ $moving_keys == "$sent_keys" ]] ||
  note "xdotool pressed $sent_keys keys, events.json holds $moving_keys"
(($(field "$still_found" clicks) + $(field "$still_found" keys) == 0)) ||
  note "the still run's events.json holds input nobody made"
(($(field "$moving_found" moved) > 0)) || die "the pointer never moved in events.json"
# Moves made, against the time they took: xdotool runs slower than its pauses alone.
moves_rate=$(calc "$segments * $SEGMENT_STEPS / $moving_wall" 1)

# --- the report -------------------------------------------------------------------------------
awk "BEGIN { exit !($moving_recorder > 0) }" || die "the recorder used no CPU while recording"
share=$(calc "$moving_tracker / $moving_recorder")
added=$(calc "$moving_tracker - $still_tracker" 4)
bytes=$(field "$moving_found" bytes)
per_hour=$(calc "$bytes * 3600 / $moving_duration" 0)
per_hour_mb=$(calc "$per_hour / 1e6" 1)
still_per_hour=$(calc "$(field "$still_found" bytes) * 3600 / $still_duration" 0)
rate=$(field "$moving_found" rate)
v_cpu=$(verdict "$moving_tracker" "<" $GOAL)

echo
echo "runs of ${RUN_SECONDS} s; load average $load_start at the start, $load_end at the end"
printf '%-44s %10s %10s\n' "" "moving" "still"
printf '%-44s %10s %10s\n' "recorder CPU while recording (cores)" "$moving_recorder" "$still_recorder"
printf '%-44s %10s %10s\n' "tracker threads: main + otter.input" "$moving_tracker" "$still_tracker"
printf '%-44s %10s %10s\n' "  main thread (pointer and cursor sampling)" "$moving_main" "$still_main"
printf '%-44s %10s %10s\n' "  otter.input (XInput 2 reader)" "$moving_input" "$still_input"
printf '%-44s %10s %10s\n' "tracker threads / recorder" "$share" \
  "$(awk "BEGIN { print ($still_recorder > 0) ? sprintf(\"%.3f\", $still_tracker / $still_recorder) : \"-\" }")"
printf '%-44s %10s %10s\n' "X server CPU (cores)" "$moving_xserver" "$still_xserver"
printf '%-44s %10s %10s\n' "frames recorded" "$moving_frames" "$still_frames"
printf '%-44s %10s %10s\n' "events.json bytes" "$bytes" "$(field "$still_found" bytes)"
printf '%-44s %10s %10s\n' "  for an hour (bytes)" "$per_hour" "$still_per_hour"
printf '%-44s %10s %10s\n' "pointer samples a second" "$rate" "$(field "$still_found" rate)"
printf '%-44s %10s %10s\n' "longest gap between samples (ms)" "$(field "$moving_found" longest_gap)" \
  "$(field "$still_found" longest_gap)"
printf '%-44s %10s %10s\n' "samples at a new position" "$(field "$moving_found" moved)" \
  "$(field "$still_found" moved)"
printf '%-44s %10s %10s\n' "clicks (sent)" "$moving_clicks ($sent_clicks)" "$(field "$still_found" clicks)"
printf '%-44s %10s %10s\n' "keys (sent)" "$moving_keys ($sent_keys)" "$(field "$still_found" keys)"
echo "  pointer moves made: $moves_rate a second; tracker threads moving less still: $added of a" \
  "core"
echo "  events.json for an hour of steady motion: $per_hour_mb MB"
echo "  one clock tick over a run is $(calc "1 / $TICK / $moving_wall" 4) of a core"
echo
printf '%-44s %8s  (goal < %s) %s\n' "tracker threads, pointer moving (cores)" "$moving_tracker" \
  $GOAL "$v_cpu"
printf '{"seconds":%s,"loadAverage":%s,"recorderMoving":%s,"trackerMoving":%s,"mainMoving":%s,"inputThreadMoving":%s,"recorderStill":%s,"trackerStill":%s,"trackerShare":%s,"eventsBytes":%s,"recordedSeconds":%s,"bytesPerHour":%s,"samplesPerSecond":%s,"clicks":%s,"keys":%s,"clicksSent":%s,"keysSent":%s,"cpuGoal":"%s"}\n' \
  "$RUN_SECONDS" "${load_start%% *}" "$moving_recorder" "$moving_tracker" "$moving_main" \
  "$moving_input" "$still_recorder" "$still_tracker" "$share" "$bytes" "$moving_duration" \
  "$per_hour" "$rate" "$moving_clicks" "$moving_keys" "$sent_clicks" "$sent_keys" "$v_cpu"
