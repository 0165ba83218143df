#!/usr/bin/env bash
# End-to-end checks of `ottercap record --live` on an X server of its own while a painter keeps
# the screen changing: descriptor 3 is a pipe read by the test. The stream must parse, start with
# a configuration and a key frame at 0, decode with ffmpeg and in headless Chromium's WebCodecs
# without a frame held back; a reader that pauses loses frames and gets a key frame when it
# drains; a reader that closes, or no descriptor 3 at all, leaves the recording as it was. A
# recording onto a volume that fills up warns at once and keeps what fit playable.
# Usage: ottercap_live_e2e.sh PATH_TO_OTTERCAP PATH_TO_FRAME_PAINTER
set -u

if [[ $# -ne 2 || ! -x $1 || ! -x $2 ]]; then
  echo "usage: $0 PATH_TO_OTTERCAP PATH_TO_FRAME_PAINTER" >&2
  exit 2
fi
BIN=$(realpath "$1")
PAINTER=$(realpath "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
for tool in Xvfb openbox xprop ffprobe ffmpeg; do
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
  umount "$TMP/small" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
trap "" PIPE

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok   $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

source "$HERE/x_session.sh"
if ! start_x_session 1280 720; then
  echo "FAIL Xvfb did not start"
  exit 1
fi
"$PAINTER" --fps 30 >"$TMP/painter.out" 2>/dev/null &
PIDS+=($!)
for _ in $(seq 100); do grep -q '^ready' "$TMP/painter.out" && break; sleep 0.1; done

# live NAME SECONDS READER_ARGS [-- OTTERCAP_ARGS]: records for SECONDS with --fps 30 --live,
# descriptor 3 a pipe read by live_reader.py into $TMP/NAME.stream ("none" for READER_ARGS: no
# descriptor 3 at all). Events in $TMP/NAME.out, status in $RC.
live() {
  local name=$1 seconds=$2 reader=$3
  shift 3
  [[ ${1:-} == -- ]] && shift
  mkfifo "$TMP/$name.in"
  if [[ $reader == none ]]; then
    "$BIN" record --out "$TMP/$name" --fps 30 --live "$@" <"$TMP/$name.in" \
      >"$TMP/$name.out" 2>"$TMP/$name.err" 3>&- &
    RUN_PID=$!
  else
    mkfifo "$TMP/$name.pipe"
    # shellcheck disable=SC2086
    $PY "$HERE/live_reader.py" "$TMP/$name.stream" $reader <"$TMP/$name.pipe" &
    READER_PID=$!
    "$BIN" record --out "$TMP/$name" --fps 30 --live "$@" <"$TMP/$name.in" \
      >"$TMP/$name.out" 2>"$TMP/$name.err" 3>"$TMP/$name.pipe" &
    RUN_PID=$!
  fi
  exec {CONTROL}>"$TMP/$name.in"
  for _ in $(seq 200); do
    grep -q '"event":"prepared"' "$TMP/$name.out" && break
    sleep 0.05
  done
  echo go >&$CONTROL
  sleep "$seconds"
  echo stop >&$CONTROL
  wait "$RUN_PID"
  RC=$?
  exec {CONTROL}>&-
  [[ $reader == none ]] || wait "$READER_PID"
}
# ended NAME: exit 0, nothing on standard error, one "finished" as the last event.
ended() {
  local name=$1
  if [[ $RC -ne 0 ]]; then
    bad "$name" "exit status $RC: $(tail -c 300 "$TMP/$name.out")"
    return 1
  fi
  if [[ -s $TMP/$name.err ]]; then
    bad "$name" "wrote to standard error: $(head -c 200 "$TMP/$name.err")"
    return 1
  fi
  if ! tail -n1 "$TMP/$name.out" | grep -q '"event":"finished"'; then
    bad "$name" "no finished event: $(tail -c 300 "$TMP/$name.out")"
    return 1
  fi
}
check_stream() {
  local name=$1
  shift
  local problems
  if problems=$($PY "$HERE/check_live.py" "$TMP/$name.stream" "$TMP/$name.out" "$@" 2>&1); then
    ok "$name stream"
  else
    bad "$name stream" "$problems"
  fi
}

# whole_file NAME LABEL MIN: the file holds every frame "finished" counts, more than MIN.
whole_file() {
  local frames packets
  frames=$(grep -o '"frames":[0-9]*' "$TMP/$1.out" | tail -n1 | cut -d: -f2)
  packets=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries \
    stream=nb_read_packets -of csv=p=0 "$TMP/$1/video.mp4" 2>/dev/null)
  if [[ -n $frames && $frames == "$packets" && $frames -gt $3 ]]; then
    ok "$2"
  else
    bad "$2" "finished frames $frames, file packets $packets"
  fi
}

# --- a reader that keeps up ---------------------------------------------------------------------
live live 4 ""
if ended live; then
  ok live
  check_stream live --file "$TMP/live/video.mp4"
  # The parent's decoder: one configure per configuration, one chunk per frame, each frame
  # awaited before the next chunk goes in. Chromium's software decoder pipelines one frame
  # unless told the stream is live, which the parent does with optimizeForLatency.
  $PY "$HERE/webcodecs_decode.py" --optimize-for-latency "$TMP/live.stream" >"$TMP/webcodecs.json"
  status=$?
  if [[ $status -eq 77 ]]; then
    echo "skip live webcodecs: chromium is not installed"
  elif [[ $status -eq 0 ]]; then
    ok "live webcodecs"
  else
    bad "live webcodecs" "$($PY -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d.get("failures"), "held back:", len(d.get("heldBack", [])), "errors:", d.get("errors", [])[:3])' "$TMP/webcodecs.json" 2>&1)"
  fi
fi

# --- a reader that stops reading for 5 s, then drains -------------------------------------------
live paused 8 "--pause-after 1 --pause-for 5"
if ended paused; then
  ok paused
  check_stream paused --dropped --file "$TMP/paused/video.mp4"
fi

# --- a reader that closes its end ----------------------------------------------------------------
live closed 3 "--close-after 1"
if ended closed; then
  ok "closed reader"
  whole_file closed "closed reader file" 45
fi

# --- no descriptor 3 -----------------------------------------------------------------------------
live nofd 2 none
if ended nofd; then
  ok "no descriptor"
  whole_file nofd "no descriptor file" 30
fi

# --- a run without a file streams from an encoder of its own ------------------------------------
live nofile 2 "" -- --no-file
if ended nofile; then
  ok "no file"
  check_stream nofile
  if [[ -e $TMP/nofile/video.mp4 ]]; then bad "no file" "video.mp4 was written"; fi
fi

# --- a volume that fills up while recording --------------------------------------------------------
# Needs the right to mount a small tmpfs; where that is refused the case is skipped.
mkdir -p "$TMP/small"
if mount -t tmpfs -o size=2m tmpfs "$TMP/small" 2>/dev/null; then
  mkfifo "$TMP/full.in"
  "$BIN" record --out "$TMP/small/full" --fps 30 <"$TMP/full.in" >"$TMP/full.out" \
    2>"$TMP/full.err" &
  RUN_PID=$!
  exec {CONTROL}>"$TMP/full.in"
  for _ in $(seq 200); do
    grep -q '"event":"prepared"' "$TMP/full.out" && break
    sleep 0.05
  done
  echo go >&$CONTROL
  sleep 5
  echo stop >&$CONTROL
  wait "$RUN_PID"
  RC=$?
  exec {CONTROL}>&-
  if problems=$($PY - "$TMP/full.out" "$TMP/small/full/video.mp4" "$RC" <<'PYEOF'
import json, subprocess, sys
out, video, rc = sys.argv[1], sys.argv[2], int(sys.argv[3])
events = [json.loads(line) for line in open(out, encoding="utf-8")]
warnings = [e["message"] for e in events if e["event"] == "warning"]
problems = []
if warnings != ["파일을 쓸 수 없습니다: video.mp4 (No space left on device)"]:
    problems.append(f"warnings {warnings}")
if rc != 1 or events[-1] != {"event": "error", "message": "비디오 저장 실패: No space left on device"}:
    problems.append(f"exit {rc}, last {events[-1]}")
probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                        "csv=p=0", video], capture_output=True, text=True)
try:
    if float(probe.stdout.strip()) < 0.5:
        problems.append(f"the file plays {probe.stdout.strip()} s")
except ValueError:
    problems.append(f"the file does not play: {probe.stderr.strip()[:200]}")
print("; ".join(problems))
sys.exit(1 if problems else 0)
PYEOF
  ); then
    ok "full volume"
  else
    bad "full volume" "$problems"
  fi
  umount "$TMP/small"
else
  echo "skip full volume: cannot mount a tmpfs here"
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
