#!/usr/bin/env bash
# The live stream's delay and cost on a busy 1080p screen: `ottercap record --fps 60 --live`, its
# frames read from descriptor 3 by a parent that drains the pipe as fast as it can, against
# `ottercap record --fps 60` without the stream. Both run on an X server of our own (Xvfb
# 1920x1080x24, no window manager) while frame_painter redraws the whole screen 60 times a
# second; the two alternate within each round so that a busy machine slows both alike.
#
# Delay: OTTERCAP_LIVE_TRACE has ottercap note, for every frame message written whole to the
# pipe, the frame's capture time and the moment the write ended (host clock); the delay is their
# difference, over every frame of every round. The reader checks every message against the wire
# format (a configuration first, a key frame after every configuration, NAL units that fill each
# frame exactly, timestamps that never go back and agree with the capture times noted), so a
# broken stream is not measured as a fast one. Frames: streamed (read whole by the reader),
# ottercap's "finished" event and the file's packet count. CPU: the recorder's user + system
# rate while recording (from /proc, between the start and the stop request), with the stream
# against without it; the reader's own rate shows it was not what held the stream back.
#
# Goals (reported, a miss is not an error): median delay <= 16.7 ms (one frame at 60 fps),
# 99th percentile <= 50 ms, CPU with the stream / without <= 1.3. Ends with one JSON line.
# Exits non-zero only when something could not be measured.
# Usage: bench/live_bench.sh BUILD_DIR [SECONDS (15)] [ROUNDS (2)]
set -euo pipefail

usage() {
  echo "usage: $0 BUILD_DIR [SECONDS] [ROUNDS]" >&2
  exit 2
}
[[ $# -ge 1 && $# -le 3 && -d $1 ]] || usage
BUILD=$(realpath "$1")
RUN_SECONDS=${2:-15}
ROUNDS=${3:-2}
[[ $RUN_SECONDS =~ ^[0-9]+(\.[0-9]+)?$ && $ROUNDS =~ ^[1-9][0-9]*$ ]] || usage
OTTERCAP=$BUILD/recorder/front/ottercap
PAINTER=$BUILD/bench/frame_painter
WIDTH=1920
HEIGHT=1080
FPS=60
TICK=$(getconf CLK_TCK)

die() {
  echo "live_bench: $*" >&2
  exit 1
}
note() { echo "  note: $*"; }
for program in "$OTTERCAP" "$PAINTER"; do
  [[ -x $program ]] || die "$program is not built"
done
for tool in Xvfb ffprobe /usr/bin/time /usr/bin/python3; do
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
total() { if [[ -s $TMP/results/$1.$2 ]]; then awk '{ s += $1 } END { print s + 0 }' "$TMP/results/$1.$2"; else echo -; fi; }
median() {
  [[ -s $TMP/results/$1.$2 ]] || { echo -; return; }
  sort -g "$TMP/results/$1.$2" | awk '{ v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m + 0 }'
}
packets() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "$1"
}
# json_get JSON KEY: one field of a JSON object.
json_get() {
  /usr/bin/python3 -c 'import json, sys; v = json.loads(sys.argv[1])[sys.argv[2]]; print("-" if v is None else v)' "$1" "$2"
}

# --- the painter ------------------------------------------------------------------------------
painter_start() {
  "$PAINTER" --fps $FPS >"$TMP/painter.out" 2>"$TMP/painter.err" &
  PAINTER_PID=$!
  PIDS+=("$PAINTER_PID")
  wait_for "$TMP/painter.out" '^ready' 10 ||
    die "frame_painter did not start: $(head -c 300 "$TMP/painter.err")"
  grep -q '^ready.*shm' "$TMP/painter.out" || note "the painter draws without MIT-SHM"
  sleep 0.5 # the screen is busy before a recorder starts
}
painter_stop() {
  kill -TERM "$PAINTER_PID"
  wait_exit "$PAINTER_PID" 10
  [[ $RC -eq 0 ]] || die "frame_painter ended with status $RC"
}

# --- the parent's end of the stream -----------------------------------------------------------
cat >"$TMP/reader.py" <<'PY'
# Drains the live stream from standard input as fast as it arrives, checking every message, and
# prints one JSON object: counts, bytes, the first violation of the wire format (null when there
# was none) and the bytes of a last message left unfinished; the frame timestamps go to a file. Reading never stops at a violation,
# so a bad stream still cannot block the recorder.
import base64, json, math, os, re, struct, sys

fd = sys.stdin.fileno()
timestamps = open(sys.argv[1], "w")
stats = {"messages": 0, "configurations": 0, "frames": 0, "keys": 0, "bytes": 0,
         "width": None, "height": None, "codec": None, "error": None, "cutShort": 0}
configured = False
want_key = True
last_ts = None

class Bad(Exception):
    pass

def configuration(body):
    global configured, want_key
    try:
        c = json.loads(body.decode("utf-8"))
        avcc = base64.b64decode(c["description"], validate=True)
    except (ValueError, KeyError, TypeError) as e:
        raise Bad(f"unreadable configuration: {e}")
    if not isinstance(c.get("width"), int) or not isinstance(c.get("height"), int) \
            or c["width"] <= 0 or c["height"] <= 0:
        raise Bad(f"configuration without a size: {c}")
    if len(avcc) < 7 or avcc[0] != 1:
        raise Bad("configuration record is not avcC")
    if not re.fullmatch(r"avc1\.[0-9a-f]{6}", c.get("codec", "")) or c["codec"][5:] != avcc[1:4].hex():
        raise Bad(f"codec {c.get('codec')!r} does not match the record")
    stats.update(width=c["width"], height=c["height"], codec=c["codec"])
    stats["configurations"] += 1
    configured = True
    want_key = True

def frame(body):
    global want_key, last_ts
    if not configured:
        raise Bad("a frame before any configuration")
    if len(body) < 10 or body[0] not in (0, 1):
        raise Bad("frame header")
    key = body[0] == 1
    ts = struct.unpack_from("<d", body, 1)[0]
    if not math.isfinite(ts) or ts < 0 or (last_ts is not None and ts < last_ts):
        raise Bad(f"timestamp {ts} after {last_ts}")
    if want_key and not key:
        raise Bad("a non-key frame where a key frame was due")
    pos, units, idr = 9, 0, False
    while pos < len(body):
        if pos + 5 > len(body):
            raise Bad("NAL unit length cut short")
        n = int.from_bytes(body[pos:pos + 4], "big")
        if n == 0 or pos + 4 + n > len(body) or body[pos + 4] & 0x80:
            raise Bad("NAL unit does not fit the frame")
        idr |= body[pos + 4] & 0x1F == 5
        pos += 4 + n
        units += 1
    if units == 0:
        raise Bad("empty frame")
    if key != idr:
        raise Bad("key flag disagrees with the NAL units")
    want_key = False
    last_ts = ts
    stats["frames"] += 1
    stats["keys"] += key
    timestamps.write(f"{ts!r}\n")

buf = bytearray()
start = 0
while True:
    chunk = os.read(fd, 1 << 20)
    if not chunk:
        break
    stats["bytes"] += len(chunk)
    buf += chunk
    while stats["error"] is None:
        if len(buf) - start < 4:
            break
        length = int.from_bytes(buf[start:start + 4], "big")
        if length < 1:
            stats["error"] = f"message {stats['messages']}: empty message"
            break
        if len(buf) - start < 4 + length:
            break
        kind, body = buf[start + 4], bytes(buf[start + 5:start + 4 + length])
        start += 4 + length
        try:
            if kind == 0:
                configuration(body)
            elif kind == 1:
                frame(body)
            else:
                raise Bad(f"unknown type {kind}")
        except Bad as e:
            stats["error"] = f"message {stats['messages']}: {e}"
        stats["messages"] += 1
    if stats["error"] is not None:
        buf.clear()  # drained, not parsed, from here on
        start = 0
    elif start > (1 << 20):
        del buf[:start]
        start = 0
# A message cut short by the recorder's exit is told apart from a malformed one.
stats["cutShort"] = len(buf) - start if stats["error"] is None else 0
timestamps.close()
print(json.dumps(stats))
PY

cat >"$TMP/delay.py" <<'PY'
# Delays from trace files ("CAPTURE WRITTEN" lines, host-clock seconds): prints "count median
# p99 max" in ms over every line of every file (p99 by nearest rank).
import math, sys
delays = sorted((float(w) - float(c)) * 1000 for path in sys.argv[1:]
                for c, w in (line.split() for line in open(path) if line.strip()))
if not delays:
    sys.exit("no frames in the trace")
n = len(delays)
median = delays[n // 2] if n % 2 else (delays[n // 2 - 1] + delays[n // 2]) / 2
p99 = delays[max(0, math.ceil(0.99 * n) - 1)]
print(f"{n} {median:.2f} {p99:.2f} {delays[-1]:.2f}")
PY

cat >"$TMP/agree.py" <<'PY'
# Whether the stream's timestamps are the trace's capture times, frame by frame (both in write
# order, relative to their first): prints the number of frames that disagree by more than 10 us.
import sys
trace = [float(line.split()[0]) for line in open(sys.argv[1]) if line.strip()]
stream = [float(line) for line in open(sys.argv[2]) if line.strip()]
if not trace or not stream:
    sys.exit("nothing to compare")
# The trace notes a frame after its write, so the stream may hold one frame more at the end.
n = min(len(trace), len(stream))
print(sum(abs((trace[i] - trace[0]) - (stream[i] - stream[0])) > 1e-5 for i in range(n)))
PY

# --- one run ----------------------------------------------------------------------------------
# record NAME KIND (plain|live): go, RUN_SECONDS, stop.
record() {
  local name=$1 kind=$2 ctl pid tpid rpid="" r0=0 r1=0 p0 p1 t0 t1
  mkfifo "$TMP/$name.in"
  if [[ $kind == live ]]; then
    mkfifo "$TMP/$name.fd3"
    /usr/bin/python3 "$TMP/reader.py" "$TMP/$name.ts" <"$TMP/$name.fd3" >"$TMP/$name.stream" \
      2>"$TMP/$name.readerr" &
    rpid=$!
    PIDS+=("$rpid")
    # Descriptor 3 is opened before GNU time starts, so the recorder inherits it as 3.
    OTTERCAP_LIVE_TRACE=$TMP/$name.trace /usr/bin/time -f '%e %U %S %M' -o "$TMP/$name.time" \
      "$OTTERCAP" record --out "$TMP/$name" --fps $FPS --live \
      <"$TMP/$name.in" >"$TMP/$name.out" 2>"$TMP/$name.err" 3>"$TMP/$name.fd3" &
  else
    /usr/bin/time -f '%e %U %S %M' -o "$TMP/$name.time" \
      "$OTTERCAP" record --out "$TMP/$name" --fps $FPS \
      <"$TMP/$name.in" >"$TMP/$name.out" 2>"$TMP/$name.err" &
  fi
  tpid=$!
  PIDS+=("$tpid")
  exec {ctl}>"$TMP/$name.in"
  pid=$(child_of "$tpid")
  wait_for "$TMP/$name.out" '"event":"(prepared|error)"' 30 || die "$name: ottercap never got ready"
  grep -q '"event":"prepared"' "$TMP/$name.out" || die "$name: $(head -c 300 "$TMP/$name.out")"
  echo go >&"$ctl"
  wait_for "$TMP/$name.out" '"event":"(started|error)"' 30 || die "$name: ottercap never started"
  grep -q '"event":"started"' "$TMP/$name.out" || die "$name: $(head -c 300 "$TMP/$name.out")"
  p0=$(cpu_ticks "$pid") t0=$(now)
  [[ -z $rpid ]] || r0=$(cpu_ticks "$rpid")
  sleep "$RUN_SECONDS"
  p1=$(cpu_ticks "$pid") t1=$(now)
  [[ -z $rpid ]] || r1=$(cpu_ticks "$rpid")
  echo stop >&"$ctl"
  wait_exit "$tpid" 120
  exec {ctl}>&-
  [[ $RC -eq 0 ]] || die "$name: ottercap ended with status $RC: $(tail -c 300 "$TMP/$name.out")"
  [[ ! -s $TMP/$name.err ]] || note "$name: ottercap wrote to standard error: $(head -c 200 "$TMP/$name.err")"

  local finished frames written rss wall
  finished=$(grep '"event":"finished"' "$TMP/$name.out") || die "$name: no finished event"
  frames=$(json_get "$finished" frames) || die "$name: unreadable finished event: $finished"
  written=$(packets "$TMP/$name/video.mp4") || die "$name: no readable video"
  [[ $written == "$frames" ]] || note "$name: \"finished\" says $frames frames, the file holds $written"
  read -r _ _ _ rss <"$TMP/$name.time" || die "$name: no times"
  wall=$(calc "$t1 - $t0")
  put "$kind" finished "$frames"
  put "$kind" file "$written"
  put "$kind" rate "$(calc "($p1 - $p0) / $TICK / $wall")"
  put "$kind" rss "$(calc "$rss / 1024" 0)"
  rm -rf "${TMP:?}/$name"
  if [[ $kind == plain ]]; then
    echo "  without the stream: $frames frames, $(last plain rate) of a core while recording," \
      "$(last plain rss) MB"
    return
  fi

  # The reader ends when the recorder's end of the pipe closes.
  wait_exit "$rpid" 30
  [[ $RC -eq 0 ]] || die "$name: the reader ended with status $RC: $(tail -c 300 "$TMP/$name.readerr")"
  local stream error streamed keys traced disagree cut med p99 max
  stream=$(cat "$TMP/$name.stream")
  error=$(json_get "$stream" error) || die "$name: unreadable reader report: $stream"
  [[ $error == - ]] || die "$name: the stream breaks the wire format: $error"
  cut=$(json_get "$stream" cutShort)
  ((cut == 0)) || note "$name: the stream ends inside a message ($cut bytes of it)"
  streamed=$(json_get "$stream" frames)
  keys=$(json_get "$stream" keys)
  ((streamed > 0)) || die "$name: nothing was streamed"
  [[ -s $TMP/$name.trace ]] || die "$name: OTTERCAP_LIVE_TRACE stayed empty"
  traced=$(wc -l <"$TMP/$name.trace")
  disagree=$(/usr/bin/python3 "$TMP/agree.py" "$TMP/$name.trace" "$TMP/$name.ts") ||
    die "$name: cannot compare the trace with the stream"
  ((disagree == 0)) || note "$name: $disagree stream timestamps disagree with the capture times traced"
  ((traced == streamed || traced + 1 == streamed)) ||
    note "$name: $streamed frames streamed but $traced traced"
  put live streamed "$streamed"
  put live keys "$keys"
  put live configurations "$(json_get "$stream" configurations)"
  put live mbps "$(calc "$(json_get "$stream" bytes) * 8 / 1e6 / ($t1 - $t0)" 1)"
  put live reader "$(calc "($r1 - $r0) / $TICK / $wall")"
  read -r _ med p99 max <<<"$(/usr/bin/python3 "$TMP/delay.py" "$TMP/$name.trace")"
  echo "  with the stream: $streamed frames streamed ($keys key, $(json_get "$stream" codec)" \
    "$(json_get "$stream" width)x$(json_get "$stream" height)), $frames finished, $written in the" \
    "file; delay median $med ms, p99 $p99 ms, max $max ms; $(last live rate) of a core while" \
    "recording, $(last live rss) MB; reader $(last live reader) of a core"
}

# --- the rounds -------------------------------------------------------------------------------
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "live stream at ${WIDTH}x${HEIGHT}, $FPS fps: $ROUNDS rounds of ${RUN_SECONDS} s runs on" \
  "$(nproc) cores, load average $load_start"
for ((round = 1; round <= ROUNDS; round++)); do
  echo "round $round"
  painter_start
  if ((round % 2)); then
    record "plain$round" plain
    record "live$round" live
  else
    record "live$round" live
    record "plain$round" plain
  fi
  painter_stop
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the report -------------------------------------------------------------------------------
traces=()
for ((round = 1; round <= ROUNDS; round++)); do traces+=("$TMP/live$round.trace"); done
read -r delays delay_median delay_p99 delay_max <<<"$(/usr/bin/python3 "$TMP/delay.py" "${traces[@]}")"
[[ -n $delay_max ]] || die "no delays measured"
cpu_plain=$(median plain rate)
cpu_live=$(median live rate)
awk "BEGIN { exit !($cpu_plain > 0) }" || die "the recorder used no CPU without the stream"
cpu_ratio=$(calc "$cpu_live / $cpu_plain")

verdict() { (($(awk "BEGIN { print ($1 $2 $3) ? 1 : 0 }"))) && echo met || echo missed; }
v_median=$(verdict "$delay_median" "<=" 16.7)
v_p99=$(verdict "$delay_p99" "<=" 50)
v_cpu=$(verdict "$cpu_ratio" "<=" 1.3)

echo
echo "$ROUNDS rounds, runs of ${RUN_SECONDS} s; load average $load_start at the start, $load_end at the end"
printf '%-40s %s\n' "delay, capture to written (ms)" \
  "median $delay_median, p99 $delay_p99, max $delay_max over $delays frames"
printf '%-40s %s\n' "frames streamed / finished / in file" \
  "$(total live streamed) / $(total live finished) / $(total live file)   each run: $(values live streamed) / $(values live finished) / $(values live file)"
printf '%-40s %s\n' "key frames, configurations streamed" "$(values live keys); $(values live configurations)"
printf '%-40s %s\n' "stream rate (Mbit/s)" "$(values live mbps)"
printf '%-40s %s\n' "frames without the stream (finished/file)" "$(values plain finished) / $(values plain file)"
printf '%-40s %s\n' "recorder CPU while recording (cores)" \
  "without $cpu_plain ($(values plain rate)), with $cpu_live ($(values live rate))"
printf '%-40s %s\n' "reader CPU (cores)" "$(values live reader)"
printf '%-40s %s\n' "peak RSS (MB)" "without $(values plain rss), with $(values live rss)"
echo
printf '%-42s %7s  (goal <= %s) %s\n' "median delay (ms)" "$delay_median" 16.7 "$v_median"
printf '%-42s %7s  (goal <= %s) %s\n' "99th percentile delay (ms)" "$delay_p99" 50 "$v_p99"
printf '%-42s %7s  (goal <= %s) %s\n' "CPU with the stream / without" "$cpu_ratio" 1.3 "$v_cpu"
printf '{"seconds":%s,"rounds":%d,"loadAverage":%s,"delayFrames":%d,"delayMedianMs":%s,"delayP99Ms":%s,"delayMaxMs":%s,"framesStreamed":%d,"framesFinished":%d,"framesInFile":%d,"cpuWithout":%s,"cpuWith":%s,"cpuRatio":%s,"medianGoal":"%s","p99Goal":"%s","cpuGoal":"%s"}\n' \
  "$RUN_SECONDS" "$ROUNDS" "${load_start%% *}" "$delays" "$delay_median" "$delay_p99" "$delay_max" \
  "$(total live streamed)" "$(total live finished)" "$(total live file)" "$cpu_plain" "$cpu_live" \
  "$cpu_ratio" "$v_median" "$v_p99" "$v_cpu"
