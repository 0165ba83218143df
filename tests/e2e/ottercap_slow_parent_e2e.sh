#!/usr/bin/env bash
# End-to-end checks of ottercap with a parent that reads its standard output slowly
# (slow_parent.py), on an X server of its own with the emulated camera preloaded: camera
# previews while the parent stops reading for 5 s (the camera and screen files keep every frame
# and their true lengths, previews come again); a live run whose parent stops reading for 10 s
# while the pointer clicks and "stop" comes (samples, clicks and the end are those of the real
# times); a parent that never reads again after "stop" (ottercap ends within its limit); "stop"
# written in two pieces.
# Usage: ottercap_slow_parent_e2e.sh PATH_TO_OTTERCAP PATH_TO_EMULATED_CAMERA_LIBRARY
set -u
if [[ $# -ne 2 || ! -x $1 || ! -f $2 ]]; then
  echo "usage: $0 PATH_TO_OTTERCAP PATH_TO_EMULATED_CAMERA_LIBRARY" >&2
  exit 2
fi
BIN=$(realpath "$1")
# A sanitizer's runtime has to come first among the preloaded libraries.
PRELOAD=$(realpath "$2")
runtime=$(ldd "$BIN" | awk '/lib[at]san\.so/ { print $3; exit }')
[[ -n $runtime ]] && PRELOAD="$runtime:$PRELOAD"
HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
CHECK="$PY $HERE/check_recording.py"
CAMERA="$PY $HERE/check_camera.py"
for tool in Xvfb openbox xdotool ffprobe ffmpeg; do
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

source "$HERE/recorder_run.sh"

WIDTH=1280
HEIGHT=720
source "$HERE/x_session.sh"
if ! start_x_session $WIDTH $HEIGHT; then
  echo "FAIL Xvfb did not start"
  exit 1
fi
ID=/dev/v4l/by-id/usb-Otter_Emulated_Camera_0001-video-index0

# parent MODE NAME CAMERA_CONFIG args...: slow_parent.py MODE over "ottercap record --out
# $TMP/NAME args" with the emulated camera configured (its log in $TMP/NAME.log).
parent() {
  local mode=$1 name=$2 config=$3
  shift 3
  if $PY "$HERE/slow_parent.py" "$mode" "$TMP/$name" "OTTER_EMULATED_CAMERA=log=$TMP/$name.log;$config" \
    "LD_PRELOAD=$PRELOAD" "$BIN" record --out "$TMP/$name" "$@" >"$TMP/$name.facts" 2>&1; then
    ok "$name $(grep '^{' "$TMP/$name.facts" | grep -v '"finished"' | head -c 300)"
    return 0
  fi
  bad "$name" "$(grep -v '^{' "$TMP/$name.facts" | head -c 600)"
  return 1
}

# --- previews while the parent is away: nothing recorded is lost ---------------------------------
if parent camera camera "formats=mjpeg;sizes=640x480;fps=30" --camera "$ID" --monitor; then
  grep '^{' "$TMP/camera.facts" | $PY -c '
import json, sys
print(json.dumps(json.loads(sys.stdin.read())["finished"]))' >"$TMP/camera.events"
  if $CHECK probe "$TMP/camera/video.mp4" "$TMP/camera.events"; then ok "camera: video.mp4"; else
    bad "camera: video.mp4"; fi
  if $CHECK expect "$TMP/camera.events" "7.5 < last['duration'] < 9.5 \
      and last['camera'] is not None"; then ok "camera: the run's true length"; else
    bad "camera: the run's true length"; fi
  if $CAMERA file "$TMP/camera" "$TMP/camera.events" "$TMP/camera.log" lit; then
    ok "camera: camera.mp4 holds every frame"
  else
    bad "camera: camera.mp4 holds every frame"
  fi
fi

# --- a live run whose parent is away while the user clicks and asks to stop ----------------------
exec 3>/dev/null
parent live live "silent=60" --live --fps 30
exec 3>&-

# --- a parent that never reads again: ottercap still ends ----------------------------------------
parent never never "formats=mjpeg;sizes=640x480;fps=30" --camera "$ID" --monitor

# --- "stop" in two pieces ------------------------------------------------------------------------
parent split split "silent=60"

echo "ottercap slow parent e2e: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
