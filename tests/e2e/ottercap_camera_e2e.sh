#!/usr/bin/env bash
# End-to-end checks of ottercap's camera against a USB camera emulated below the V4L2 back end
# (tests/support/emulated_v4l2_camera.cpp, preloaded into ottercap alone), on an X server and a
# PulseAudio server of the test's own: the device list, YUYV and MJPEG recordings checked frame
# by frame against what the camera delivered, previews, the warm-up gate (dark frames, a camera
# that stays dark, one that sends nothing), flagged and broken frames, the camera refusing to
# open, its format, its buffers or streaming, and the camera unplugged mid-recording or failing.
# Usage: ottercap_camera_e2e.sh PATH_TO_OTTERCAP PATH_TO_EMULATED_CAMERA_LIBRARY
set -u

if [[ $# -ne 2 || ! -x $1 || ! -f $2 ]]; then
  echo "usage: $0 PATH_TO_OTTERCAP PATH_TO_EMULATED_CAMERA_LIBRARY" >&2
  exit 2
fi
BIN=$(realpath "$1")
EMULATOR=$(realpath "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
CHECK="$PY $HERE/check_recording.py"
CAMERA="$PY $HERE/check_camera.py"
for tool in Xvfb openbox xprop ffprobe; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 0
  fi
done
# A sanitizer's runtime has to come first among the preloaded libraries.
PRELOAD=$EMULATOR
runtime=$(ldd "$BIN" | awk '/lib[at]san\.so/ { print $3; exit }')
[[ -n $runtime ]] && PRELOAD="$runtime:$EMULATOR"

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

source "$HERE/x_session.sh"
if ! start_x_session 1280 720; then
  echo "FAIL Xvfb did not start"
  exit 1
fi
source "$HERE/pulse_session.sh"
SOUND=()
if start_pulse_session; then SOUND=(--system-audio --mic); else echo "note: recording without sound"; fi

# emulated NAME CONFIG command...: runs ottercap with the camera configured by CONFIG (see the
# library's header); what the camera saw is logged to $TMP/NAME.log.
emulated() {
  local name=$1 config=$2
  shift 2
  OTTER_EMULATED_CAMERA="log=$TMP/$name.log;$config" LD_PRELOAD=$PRELOAD "$BIN" "$@"
}

source "$HERE/recorder_run.sh"
# camera NAME SECONDS CONFIG args...: "ottercap record --out $TMP/NAME args" with that camera;
# "go" once prepared, "stop" SECONDS after "started". Events in $TMP/NAME.out, status in $RC.
camera() {
  local name=$1 seconds=$2 config=$3
  shift 3
  RUN_ENV=("OTTER_EMULATED_CAMERA=log=$TMP/$name.log;$config" "LD_PRELOAD=$PRELOAD")
  record "$name" - "$@"
  RUN_ENV=()
  wait_for "$name" prepared && echo go >&$CONTROL
  wait_for "$name" started
  sleep "$seconds"
  echo stop >&$CONTROL
  finish_record
}
# verify WHAT command...: a check of its own.
verify() {
  local what=$1
  shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}
# closed NAME: every file the run opened on the camera was closed again, its buffers unmapped.
closed() {
  local opens closes leaks
  opens=$(grep -c '^open' "$TMP/$1.log")
  closes=$(grep -c '^close$' "$TMP/$1.log")
  leaks=$(grep '^close with' "$TMP/$1.log")
  if [[ $opens -gt 0 && $opens -eq $closes ]]; then ok "$1 closes the camera"; else
    bad "$1 closes the camera" "$opens opens, $closes closes${leaks:+; $leaks}"; fi
}

ID=/dev/v4l/by-id/usb-Otter_Emulated_Camera_0001-video-index0
COLOUR=e06020
# The run ends with the screen recorded and a finished report; warnings as given.
FINISHED="names[-1] == 'finished' and one('started') and last['frames'] >= 1"
warnings() { echo "[e['message'] for e in ev if e['event'] == 'warning'] == $1"; }

# --- the device list: the capture node by its stable id, not the metadata node -----------------
emulated devices "" list-devices >"$TMP/devices.out" 2>"$TMP/devices.err" </dev/null
RC=$?
check devices 0 "ev[0]['cameras'] == [{'id': '$ID', 'name': 'Otter Emulated Camera'}]"
closed devices

# --- YUYV: the size nearest 1280 x 720 among those offered, previews -----------------------------
camera yuyv 2 "formats=yuyv;sizes=320x240,640x480;corrupt=30" --camera "$ID" --monitor
if check yuyv 0 "$FINISHED and $(warnings '[]') \
    and sorted(last['camera']) == ['file', 'height', 'offset', 'width'] \
    and last['camera']['file'] == 'camera.mp4' and -2 < last['camera']['offset'] < 0 \
    and (last['camera']['width'], last['camera']['height']) == (640, 480)"; then
  verify "yuyv streams 640x480 at 30" grep -q '^streamon yuyv 640x480 30$' "$TMP/yuyv.log"
  verify "yuyv camera.mp4 holds the camera's frames" $CAMERA file "$TMP/yuyv" "$TMP/yuyv.out" "$TMP/yuyv.log" lit
  verify "yuyv colours" $CHECK colour "$TMP/yuyv/camera.mp4" 160 120 $COLOUR all
  verify "yuyv previews" $CAMERA previews "$TMP/yuyv.out" 320 240 $COLOUR 15 "$TMP/yuyv.log"
fi
closed yuyv

# --- MJPEG: chosen at 1280 x 720 over YUYV's 10 frames a second there; flagged and broken frames
# and JPEGs of half the size are left out
camera mjpeg 2 "formats=yuyv,mjpeg;error=20,21;corrupt=25;small=30,31" --camera default
if check mjpeg 0 "$FINISHED and $(warnings '[]') and -2 < last['camera']['offset'] < 0 \
    and (last['camera']['width'], last['camera']['height']) == (1280, 720)"; then
  verify "mjpeg streams 1280x720 at 30" grep -q '^streamon mjpeg 1280x720 30$' "$TMP/mjpeg.log"
  verify "mjpeg camera.mp4 holds the camera's frames" $CAMERA file "$TMP/mjpeg" "$TMP/mjpeg.out" "$TMP/mjpeg.log" lit
  verify "mjpeg colours" $CHECK colour "$TMP/mjpeg/camera.mp4" 320 180 $COLOUR all
fi
closed mjpeg

# --- the warm-up gate ---------------------------------------------------------------------------
# A first second of dark frames at 10 a second: the file starts with the third lit frame.
camera dark 1 "formats=mjpeg;sizes=640x480;dark=1;darkfps=10" --camera "$ID"
check dark 0 "$FINISHED and $(warnings '[]') and last['camera']['width'] == 640" &&
  verify "dark: the gate opens on the third lit frame" $CAMERA file "$TMP/dark" "$TMP/dark.out" "$TMP/dark.log" lit
# Dark throughout: the first frame over three seconds after the first opens it.
camera darker 1 "formats=yuyv;sizes=320x240;dark=60;fps=15;darkfps=15" --camera "$ID"
check darker 0 "$FINISHED and $(warnings '[]') and last['camera']['width'] == 320" &&
  verify "darker: the gate opens after three seconds" $CAMERA file "$TMP/darker" "$TMP/darker.out" "$TMP/darker.log" late
# Streaming but no frame: the warning at four seconds; a frame that comes later starts the file.
camera silent 1 "formats=yuyv;sizes=640x480;silent=4.5" --camera "$ID"
check silent 0 "$FINISHED and last['camera']['width'] == 640 \
  and $(warnings "['카메라 영상이 들어오지 않아 기다리지 않고 녹화를 시작합니다']") \
  and names.index('warning') < names.index('prepared')" &&
  verify "silent: the first frame after the warning starts the file" $CAMERA file "$TMP/silent" "$TMP/silent.out" "$TMP/silent.log" first
closed silent
camera silent_throughout 0.5 "silent=60" --camera "$ID"
check silent_throughout 0 "$FINISHED and last['camera'] is None \
  and $(warnings "['카메라 영상이 들어오지 않아 기다리지 않고 녹화를 시작합니다']")"
verify "silent_throughout: no camera file" test ! -e "$TMP/silent_throughout/camera.mp4"

# --- a camera that cannot be opened: its warning, and the recording without it -------------------
# refused NAME CONFIG MESSAGE [ID]
refused() {
  camera "$1" 0.5 "$2" --camera "${4:-$ID}"
  check "$1" 0 "$FINISHED and last['camera'] is None and $(warnings "['$3']") \
    and names.index('warning') < names.index('prepared')"
  if [[ -e $TMP/$1/camera.mp4 ]]; then bad "$1: no camera file"; fi
  [[ ! -e $TMP/$1.log ]] || closed "$1"
}
refused not_found "" "카메라를 찾지 못했습니다" /dev/v4l/by-id/usb-Nothing_Here-video-index0
refused not_permitted "refuse=open" \
  "카메라 권한이 없습니다. 시스템 설정 > 개인정보 보호 및 보안 > 카메라에서 허용해 주세요."
refused format_refused "refuse=format" "카메라를 열 수 없습니다 (Device or resource busy)"
refused buffers_refused "refuse=buffers" "카메라 출력을 만들 수 없습니다 (Cannot allocate memory)"
refused stream_refused "refuse=stream" "카메라 출력을 만들 수 없습니다 (No space left on device)"

# --- unplugged mid-recording: one warning, the file final with what was captured, everything
# else goes on; the camera coming back is not reopened --------------------------------------------
camera unplug 3 "formats=mjpeg;sizes=640x480;unplug=1.5;replug=0.3" --camera "$ID" --monitor "${SOUND[@]}"
if check unplug 0 "$FINISHED and last['duration'] > 2.8 and last['camera']['width'] == 640 \
    and -2 < last['camera']['offset'] < 0 \
    and $(warnings "['camera stopped: the camera went away (No such device)']") \
    and 'preview' not in names[names.index('warning'):] \
    and sorted(last['audio']) == ($([[ ${#SOUND[@]} -gt 0 ]] && echo "['mic', 'system']" || echo "[]"))"; then
  verify "unplug: camera.mp4 holds every frame up to the unplugging" $CAMERA file "$TMP/unplug" "$TMP/unplug.out" "$TMP/unplug.log" lit exact
  verify "unplug: the screen recording goes on" $CHECK probe "$TMP/unplug/video.mp4" "$TMP/unplug.out"
  verify "unplug: not reopened" test "$(sed -n '/^unplug$/,$p' "$TMP/unplug.log" | grep -c '^open')" -eq 0
fi
closed unplug

# Gone while still dark: the screen does not wait for it, and there is no camera file.
camera unplug_warming 0.5 "formats=yuyv;sizes=640x480;dark=60;unplug=0.5" --camera "$ID"
check unplug_warming 0 "$FINISHED and last['camera'] is None \
  and $(warnings "['camera stopped: the camera went away (No such device)']") \
  and names.index('warning') < names.index('prepared')"
verify "unplug_warming: no camera file" test ! -e "$TMP/unplug_warming/camera.mp4"

# The driver's queue in its error state (EIO from every dequeue, POLLERR) stops the camera the
# same way, instead of the streaming thread spinning on it.
camera queue_error 2 "formats=yuyv;sizes=640x480;ioerror=1" --camera "$ID"
check queue_error 0 "$FINISHED and last['camera']['width'] == 640 \
  and $(warnings "['camera stopped: the camera stopped (Input/output error)']")" &&
  verify "queue_error: camera.mp4 holds every frame before the error" $CAMERA file "$TMP/queue_error" "$TMP/queue_error.out" "$TMP/queue_error.log" lit exact
closed queue_error

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
