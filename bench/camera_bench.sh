#!/usr/bin/env bash
# What a camera costs beside a screen recording: `ottercap record --fps 60 --camera ... --monitor`
# of a busy 1080p screen (Xvfb 1920x1080x24 of our own, no window manager, frame_painter
# redrawing it 60 times a second) with a 1280x720 MJPEG camera at 30 frames a second, against the
# same recording without the camera, measured in the same round. The camera is the USB camera the
# tests emulate (tests/support/emulated_v4l2_camera.cpp, preloaded into ottercap): the back end
# runs its own code, from poll and the memory-mapped buffers to the JPEG decoding; its pictures are
# JPEGs of a colour field, a gradient and a bar that moves every frame.
#
# CPU, from /proc between a moment after "started" (the camera is past its warm-up) and the stop
# request, per thread as a fraction of one core: the camera's threads ("otter.camera": poll,
# dequeue, JPEG decoding to NV12; "ottercap.camera": the camera queue with the preview, the
# camera file's writer and its encoder threads, which take the name of the thread that made them)
# against the rest of the recorder. The emulated driver's own thread ("v4l2-emu", which fills the
# buffers: in a real camera the device and the kernel do that) is shown apart and counted in
# neither. The reference run gives the recorder's CPU without a camera; the difference is what
# the camera adds wherever it lands (on two busy cores the rest of the recorder may do less beside
# the camera: the screen's frames a second, with and without it, show whether it did). Frames: the
# camera file's against the frames the camera delivered from the one that opened its warm-up gate.
#
# Goal (reported, a miss is not an error): the camera's threads at most 0.25 of a core. Ends with
# one JSON line. Exits non-zero only when something could not be measured.
# Usage: bench/camera_bench.sh BUILD_DIR [SECONDS (15)] [ROUNDS (2)]
set -euo pipefail

usage() {
  echo "usage: $0 BUILD_DIR [SECONDS] [ROUNDS]" >&2
  exit 2
}
[[ $# -ge 1 && $# -le 3 && -d $1 ]] || usage
BUILD=$(realpath "$1")
RUN_SECONDS=${2:-15}
ROUNDS=${3:-2}
[[ $RUN_SECONDS =~ ^[0-9]+$ && $ROUNDS =~ ^[1-9][0-9]*$ ]] || usage
OTTERCAP=$BUILD/recorder/front/ottercap
PAINTER=$BUILD/bench/frame_painter
EMULATOR=$BUILD/tests/libotter_emulated_camera.so
CAMERA_CONFIG="formats=mjpeg;sizes=1280x720;fps=30"
TICK=$(getconf CLK_TCK)
GOAL=0.25

die() {
  echo "camera_bench: $*" >&2
  exit 1
}
for program in "$OTTERCAP" "$PAINTER"; do
  [[ -x $program ]] || die "$program is not built"
done
[[ -f $EMULATOR ]] || die "$EMULATOR is not built"
for tool in Xvfb ffprobe /usr/bin/python3; do
  command -v "$tool" >/dev/null || die "$tool is not installed"
done

source "$(dirname "$0")/bench_support.sh"
bench_scratch
start_xvfb 1920 1080
"$PAINTER" --fps 60 >"$TMP/painter.out" 2>"$TMP/painter.err" &
PIDS+=($!)
for _ in $(seq 100); do grep -q '^ready' "$TMP/painter.out" && break; sleep 0.1; done
grep -q '^ready' "$TMP/painter.out" || die "frame_painter did not start"

# threads PID: "TID COMM TICKS" of every thread of the process.
threads() {
  local task stat
  for task in /proc/"$1"/task/*; do
    stat=$(cat "$task/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    echo "${task##*/} $(tr ' ' _ <"$task/comm") $(awk '{ print $12 + $13 }' <<<"$stat")"
  done
}
# split BEFORE AFTER SECONDS: "CAMERA DRIVER REST" cores, the threads' time between the two.
split() {
  awk -v tick="$TICK" -v seconds="$3" '
    FNR == NR { before[$1] = $3; next }
    { d = $3 - before[$1]
      if ($2 == "otter.camera" || $2 == "ottercap.camera") camera += d
      else if ($2 == "v4l2-emu") driver += d
      else rest += d }
    END { printf "%.3f %.3f %.3f\n", camera / tick / seconds, driver / tick / seconds,
          rest / tick / seconds }' "$1" "$2"
}
# record NAME KIND (camera|screen)
record() {
  local name=$1 kind=$2 ctl pid t0 t1 args=()
  [[ $kind == camera ]] && args=(--camera default --monitor)
  mkfifo "$TMP/$name.in"
  OTTER_EMULATED_CAMERA="log=$TMP/$name.log;$CAMERA_CONFIG" LD_PRELOAD=$EMULATOR \
    "$OTTERCAP" record --out "$TMP/$name" --fps 60 "${args[@]}" \
    <"$TMP/$name.in" >"$TMP/$name.out" 2>"$TMP/$name.err" &
  pid=$!
  PIDS+=("$pid")
  exec {ctl}>"$TMP/$name.in"
  wait_for "$TMP/$name.out" '"event":"(prepared|error)"' 30 || die "$name: never prepared"
  echo go >&"$ctl"
  wait_for "$TMP/$name.out" '"event":"(started|error)"' 30 || die "$name: never started"
  grep -q '"event":"started"' "$TMP/$name.out" || die "$name: $(head -c 300 "$TMP/$name.out")"
  sleep 1
  threads "$pid" >"$TMP/$name.t0"
  t0=$(date +%s.%N)
  sleep "$RUN_SECONDS"
  threads "$pid" >"$TMP/$name.t1"
  t1=$(date +%s.%N)
  echo stop >&"$ctl"
  local rc=0
  wait "$pid" || rc=$?
  exec {ctl}>&-
  [[ $rc -eq 0 ]] || die "$name: ottercap ended with status $rc: $(tail -c 300 "$TMP/$name.out")"
  grep -q '"event":"warning"' "$TMP/$name.out" && echo "  note: $name: $(grep '"event":"warning"' "$TMP/$name.out")"
  local camera driver rest
  read -r camera driver rest < <(split "$TMP/$name.t0" "$TMP/$name.t1" "$(calc "$t1 - $t0")")
  put "$kind" camera "$camera"
  put "$kind" driver "$driver"
  put "$kind" rest "$rest"
  put "$kind" total "$(calc "$camera + $rest")"
  local rate
  rate=$(/usr/bin/python3 -c 'import json, sys
e = [json.loads(l) for l in open(sys.argv[1]) if "\"finished\"" in l][0]
print(round(e["frames"] / e["duration"], 1))' "$TMP/$name.out") || die "$name: no finished event"
  put "$kind" screen "$rate"
  if [[ $kind == camera ]]; then
    grep -q '"camera":{' "$TMP/$name.out" || die "$name: no camera in the report"
    local written delivered
    written=$(ffprobe -v error -select_streams v:0 -count_packets \
      -show_entries stream=nb_read_packets -of csv=p=0 "$TMP/$name/camera.mp4")
    # Every picture is lit: the gate opens on the third.
    delivered=$(($(grep -cE '^frame [0-9]+ [0-9]+ lit$' "$TMP/$name.log") - 2))
    put camera frames "$(calc "$written / $delivered")"
    echo "  $name: camera threads $camera, driver $driver, rest $rest of a core;" \
      "camera.mp4 $written frames of $delivered delivered"
  else
    echo "  $name: whole recorder $(calc "$camera + $rest") of a core"
  fi
  rm -rf "${TMP:?}/$name"
}

echo "a ${CAMERA_CONFIG//;/ } camera beside a 1920x1080 60 fps screen: $ROUNDS rounds of" \
  "${RUN_SECONDS} s runs on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= ROUNDS; round++)); do
  if ((round % 2)); then
    record "camera$round" camera
    record "screen$round" screen
  else
    record "screen$round" screen
    record "camera$round" camera
  fi
done

echo
printf '%-44s %8s   %s\n' "" median "each run"
row() { printf '%-44s %8s   %s\n' "$1" "$(median "$2" "$3")" "$(values "$2" "$3")"; }
row "camera threads (cores)" camera camera
row "rest of the recorder, with the camera" camera rest
row "emulated driver (not counted)" camera driver
row "recorder with the camera (cores)" camera total
row "recorder without the camera (cores)" screen total
row "camera.mp4 frames / frames delivered" camera frames
row "screen frames a second, with the camera" camera screen
row "screen frames a second, without it" screen screen
added=$(calc "$(median camera total) - $(median screen total)")
printf '%-44s %8s\n' "added by the camera (cores)" "$added"
share=$(median camera camera)
verdict=missed
(($(awk "BEGIN { print ($share <= $GOAL) ? 1 : 0 }"))) && verdict=met
echo
printf '%-44s %8s  (goal <= %s) %s\n' "camera threads (cores)" "$share" "$GOAL" "$verdict"
echo "{\"bench\":\"camera\",\"cameraCores\":$share,\"addedCores\":$added," \
  "\"withCamera\":$(median camera total),\"withoutCamera\":$(median screen total)," \
  "\"driverCores\":$(median camera driver),\"framesWritten\":$(median camera frames)," \
  "\"screenFpsWith\":$(median camera screen),\"screenFpsWithout\":$(median screen screen)," \
  "\"goal\":$GOAL,\"met\":$([[ $verdict == met ]] && echo true || echo false)}"
