#!/usr/bin/env bash
# End-to-end checks of the ottercap binary on an X server of its own (Xvfb with openbox):
# display, area and window recordings checked with ffprobe and sampled pixels, the controls
# (stop, SIGTERM, end of input, garbage), bad options, and the window stack.
# Usage: ottercap_e2e.sh PATH_TO_OTTERCAP PATH_TO_TEST_WINDOW
set -u

if [[ $# -ne 2 || ! -x $1 || ! -x $2 ]]; then
  echo "usage: $0 PATH_TO_OTTERCAP PATH_TO_TEST_WINDOW" >&2
  exit 2
fi
BIN=$(realpath "$1")
WINDOW=$(realpath "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
CHECK="$PY $HERE/check_recording.py"
for tool in Xvfb openbox xprop xdotool ffprobe ffmpeg; do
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
# A run that has already ended must not take the script down when it is written to.
trap "" PIPE

# --- the X server and the window manager ------------------------------------------------------
WIDTH=1280
HEIGHT=720
source "$HERE/x_session.sh"
source "$HERE/recorder_run.sh"
if ! start_x_session $WIDTH $HEIGHT; then
  echo "FAIL Xvfb did not start"
  exit 1
fi

FINISHED="names[-1] == 'finished' and one('finished') and one('started')"

# --- a display recording while a window changes -----------------------------------------------
window blinker --geometry 300x200+700+400 --color ff0000 --alternate 0000ff --period-ms 50
record display 3
check display 0 "$FINISHED and names[:2] == ['prepared', 'capturing'] \
  and one('started') == {'event': 'started', 'width': $WIDTH, 'height': $HEIGHT, \
                          'displayWidth': $WIDTH, 'displayHeight': $HEIGHT} \
  and last['frames'] > 20 and 2.5 < last['duration'] < 4 and last['audio'] == {} \
  and last['camera'] is None and sorted(last) == sorted(['event', 'duration', 'width', 'height', \
  'frames', 'displayWidth', 'displayHeight', 'audio', 'camera', 'keyboardTracked'])" && probe display
if $PY -c "import json,sys; e = json.load(open(sys.argv[1])); sys.exit(sorted(e) != ['clicks', 'cursor', 'cursorKinds', 'keys', 'shortcuts'])" "$TMP/display/events.json" 2>/dev/null; then
  ok "display events.json"
else
  bad "display events.json" "$(head -c 200 "$TMP/display/events.json")"
fi

# --- an area recording ------------------------------------------------------------------------
record area 1.5 --rect 650,350,401,301
check area 0 "$FINISHED and last['width'] == 400 and last['height'] == 300 \
  and last['displayWidth'] == 401 and last['displayHeight'] == 301" && probe area
# The blinking window lies at 50,50 of the area.
colour "area shows its part of the screen" "$TMP/area/video.mp4" 30 30 000000 last

# A rectangle off the display records the whole display.
record offscreen 1 --rect 5000,5000,100,100
check offscreen 0 "$FINISHED and last['width'] == $WIDTH and last['height'] == $HEIGHT"
close_window blinker

# --- a static screen gives one frame ----------------------------------------------------------
record static 2
check static 0 "$FINISHED and last['frames'] == 1" && probe static

# --- a window recording leaves a covering window of another application out -------------------
window covered --geometry 400x300+100+100 --color 00c000 --title covered
window cover --geometry 400x300+300+200 --color c00000 --title cover
xdotool windowraise "$cover" 2>/dev/null
sleep 0.3
record window 2 --window "$covered"
if check window 0 "$FINISHED and last['width'] % 2 == 0 and last['displayWidth'] >= 400"; then
  probe window
  # The frame includes the title bar; the lower right of the client area is under the cover.
  w=$($PY -c "import json; print([e for e in map(json.loads, open('$TMP/window.out')) if e['event'] == 'finished'][0]['width'])")
  h=$($PY -c "import json; print([e for e in map(json.loads, open('$TMP/window.out')) if e['event'] == 'finished'][0]['height'])")
  colour "window recording shows none of the covering window" "$TMP/window/video.mp4" $((w - 20)) $((h - 20)) 00c000 all
  colour "window recording shows the uncovered part" "$TMP/window/video.mp4" 20 $((h - 20)) 00c000 last
fi
close_window cover

# --- the crop follows a moving window ---------------------------------------------------------
record follow - --window "$covered"
wait_for follow prepared
echo go >&$CONTROL
wait_for follow started
sleep 0.5
xdotool windowmove "$covered" 600 350
sleep 1
echo stop >&$CONTROL
finish_record
if check follow 0 "$FINISHED"; then
  w=$($PY -c "import json; print([e for e in map(json.loads, open('$TMP/follow.out')) if e['event'] == 'finished'][0]['width'])")
  h=$($PY -c "import json; print([e for e in map(json.loads, open('$TMP/follow.out')) if e['event'] == 'finished'][0]['height'])")
  colour "moved window stays in the crop" "$TMP/follow/video.mp4" $((w / 2)) $((h - 20)) 00c000 last
  colour "moved window stays in the crop (corner)" "$TMP/follow/video.mp4" 10 $((h - 10)) 00c000 last
fi

# --- the window stack -------------------------------------------------------------------------
"$BIN" window-stack >"$TMP/stack.out" 2>"$TMP/stack.err" </dev/null
RC=$?
check stack 0 "len(ev) == 1 and ev[0]['event'] == 'windows' \
  and [w['id'] for w in ev[0]['windows']] == [$covered] \
  and ev[0]['windows'][0]['title'] == 'covered' and ev[0]['windows'][0]['onScreen'] is True \
  and ev[0]['windows'][0]['bounds']['width'] >= 400"
close_window covered

# --- the window listing ------------------------------------------------------------------------
window lw_icon --geometry 600x200+20+20 --color 3050d0 --title "with icon" --class IconApp --icon ff8000
window lw_under --geometry 400x300+300+260 --color 00a0a0 --title under --class UnderApp
window lw_over --geometry 400x300+450+400 --color a000a0 --title over --class OverApp
xdotool windowraise "$lw_over" 2>/dev/null
window lw_twin1 --geometry 300x200+20+300 --color 808000 --title "twin one" --class TwinApp --icon 00ff00
window lw_twin2 --geometry 300x200+20+520 --color 808000 --title "twin two" --class TwinApp --icon 00ff00
window lw_narrow --geometry 150x200+900+20 --color 000080 --title narrow --class NarrowApp
window lw_min --geometry 300x200+900+300 --color 400040 --title minimised --class MinApp
window lw_untitled --geometry 300x200+900+500 --color 404000 --title "" --class MinApp2
# The narrow window's frame, decorations included, is made exactly 159 wide.
extents=$(xprop -id "$lw_narrow" _NET_FRAME_EXTENTS 2>/dev/null | sed 's/.*= //; s/,//g')
read -r left right _ _ <<<"${extents:-0 0 0 0}"
xdotool windowsize "$lw_narrow" $((159 - left - right)) 200 2>/dev/null
xdotool windowminimize "$lw_min" 2>/dev/null
xdotool windowminimize "$lw_untitled" 2>/dev/null
sleep 0.5
started_at=$(date +%s%N)
"$BIN" list-windows >"$TMP/listing.out" 2>"$TMP/listing.err" </dev/null
RC=$?
echo "     list-windows took $((($(date +%s%N) - started_at) / 1000000)) ms"
W="{w['title']: w for w in ev[0]['windows']}"
check listing 0 "len(ev) == 1 and ev[0]['event'] == 'windows' and 'error' not in ev[0] \
  and {'with icon', 'under', 'over', 'twin one', 'twin two', 'minimised'} <= set($W) \
  and 'narrow' not in $W and $lw_untitled not in [w['id'] for w in ev[0]['windows']] \
  and all(sorted(w) == sorted(['id', 'title', 'appName', 'bundleId', 'onScreen', 'bounds'] \
          + (['thumbnail'] if w['onScreen'] else []) + (['icon'] if 'icon' in w else [])) \
          for w in ev[0]['windows']) \
  and $W['minimised']['onScreen'] is False and ev[0]['windows'][-1]['title'] == 'minimised' \
  and all(w['onScreen'] for w in ev[0]['windows'][:-1])"
for part in thumbnails icons; do
  cp "$TMP/listing.out" "$TMP/listing_$part.out"
  cp "$TMP/listing.err" "$TMP/listing_$part.err"
done
check listing_thumbnails 0 "all(picture(w['thumbnail']).format == 'JPEG' \
      and picture(w['thumbnail']).size == tuple(max(2, int(side * min(480 / w['bounds']['width'], 1))) \
          for side in (w['bounds']['width'], w['bounds']['height'])) \
      for w in ev[0]['windows'] if w['onScreen']) \
  and picture($W['with icon']['thumbnail']).size[0] == 480 \
  and near(picture($W['under']['thumbnail']).convert('RGB').getpixel( \
      (picture($W['under']['thumbnail']).size[0] - 30, picture($W['under']['thumbnail']).size[1] - 30)), '00a0a0')"
check listing_icons 0 "$W['twin one']['icon'] == $W['twin two']['icon'] \
  and picture($W['twin one']['icon']).format == 'PNG' and picture($W['twin one']['icon']).size == (64, 64) \
  and picture($W['twin one']['icon']).mode == 'RGBA' \
  and near(picture($W['twin one']['icon']).getpixel((32, 32)), '00ff00') \
  and near(picture($W['with icon']['icon']).getpixel((32, 32)), 'ff8000') \
  and $W['under'].get('icon') != $W['twin one']['icon']"
"$BIN" list-windows --exclude-pid "$lw_over_PID" >"$TMP/listing_excluded.out" 2>"$TMP/listing_excluded.err" </dev/null
RC=$?
check listing_excluded 0 "'over' not in $W and 'under' in $W"
for name in lw_icon lw_under lw_over lw_twin1 lw_twin2 lw_narrow lw_min lw_untitled; do close_window $name; done

# --- controls ---------------------------------------------------------------------------------
window ticker --geometry 200x200+0+0 --color 202020 --alternate e0e0e0 --period-ms 100
record sigterm -
wait_for sigterm prepared
echo go >&$CONTROL
wait_for sigterm started
sleep 1
kill -TERM "$RUN_PID"
finish_record
check sigterm 0 "$FINISHED" && probe sigterm

record eof -
wait_for eof prepared
echo go >&$CONTROL
wait_for eof started
sleep 0.5
exec {CONTROL}>&-
wait "$RUN_PID"
RC=$?
check eof 0 "$FINISHED"

record garbage -
wait_for garbage prepared
printf '\xff\xfe\xfd garbage go\n' >&$CONTROL  # not UTF-8: ignored, "go" included
printf 'hello\n' >&$CONTROL
sleep 0.5
if grep -q capturing "$TMP/garbage.out"; then bad "garbage" "a chunk that is not UTF-8 was acted on"; fi
echo go >&$CONTROL
wait_for garbage started
sleep 0.5
echo stop >&$CONTROL
finish_record
check garbage 0 "$FINISHED"

record early_stop -
wait_for early_stop prepared
echo stop >&$CONTROL
finish_record
check early_stop 1 "ev == [{'event': 'prepared'}, {'event': 'error', 'message': '녹화된 프레임이 없습니다. 화면 기록 권한을 확인하세요.'}]"

record armed - --armed
wait_for armed prepared
echo go >&$CONTROL
wait_for armed capturing
sleep 0.5
if grep -q started "$TMP/armed.out"; then bad "armed" "started before rec"; fi
echo rec >&$CONTROL
wait_for armed started
sleep 0.5
echo stop >&$CONTROL
finish_record
check armed 0 "$FINISHED and names.count('capturing') == 2" && probe armed

# A camera that is not there: its warning, and the recording goes on without it.
record nocamera 0.5 --camera usb-Nothing_Here-video-index0
check nocamera 0 "$FINISHED and last['camera'] is None \
  and [e['message'] for e in ev if e['event'] == 'warning'] == ['카메라를 찾지 못했습니다'] \
  and names.index('warning') < names.index('prepared')" && probe nocamera
if [[ ! -e $TMP/nocamera/camera.mp4 ]]; then ok "no camera file"; else bad "no camera file"; fi

record nofile 0.5 --no-file
check nofile 0 "$FINISHED and last['frames'] == 0 and last['audio'] == {} and last['camera'] is None"
if [[ -z $(ls -A "$TMP/nofile") ]]; then ok "nofile writes nothing"; else bad "nofile writes nothing"; fi
close_window ticker

# armed_still NAME args...: an armed run of a screen that does not change after "rec": the
# recording still starts at once with the picture as it is.
armed_still() {
  local name=$1
  shift
  record "$name" - --armed "$@"
  wait_for "$name" prepared
  echo go >&$CONTROL
  wait_for "$name" capturing
  sleep 1
  local asked=$(date +%s%N)
  echo rec >&$CONTROL
  wait_for "$name" started
  local waited=$((($(date +%s%N) - asked) / 1000000))
  sleep 1.5
  echo stop >&$CONTROL
  finish_record
  if [[ $waited -le 1000 ]]; then ok "$name started ${waited} ms after rec"; else bad "$name started" "${waited} ms after rec"; fi
  check "$name" 0 "$FINISHED and names.count('capturing') == 2 and last['frames'] >= 1 \
    and 1.3 < last['duration'] < 2.5" && probe "$name"
}
armed_still armed_still
window still --geometry 300x200+200+150 --color 3060c0 --title still
armed_still armed_still_window --window "$still"
close_window still

# --- devices without a sound server -----------------------------------------------------------
"$BIN" list-devices >"$TMP/devices_none.out" 2>"$TMP/devices_none.err" </dev/null
RC=$?
check devices_none 0 "ev == [{'event': 'devices', 'cameras': ev[0]['cameras'], 'microphones': []}]"

# --- sound: a PulseAudio server with a null sink and a sine source --------------------------
if command -v pulseaudio >/dev/null && command -v pacat >/dev/null && command -v pactl >/dev/null; then
  PULSE_DIR=$TMP/pulse
  mkdir -p "$PULSE_DIR"
  export PULSE_SERVER=unix:$PULSE_DIR/native PULSE_RUNTIME_PATH=$PULSE_DIR
  HOME=$PULSE_DIR XDG_RUNTIME_DIR=$PULSE_DIR pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --use-pid-file=no \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$PULSE_DIR/native" \
    --load="module-null-sink sink_name=out rate=48000" \
    --load="module-sine-source source_name=mic rate=48000" \
    --load="module-null-sink sink_name=micsink rate=48000" >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink out && pactl set-default-source mic
  # An idle null sink holds back its first reader; one reader kept open avoids that.
  for monitor in out.monitor micsink.monitor; do
    parec -d $monitor --latency-msec=20 >/dev/null 2>&1 &
    PIDS+=($!)
  done
  sleep 2.5

  # The sine source hands over two seconds at a time, so the level meter is fed from a second
  # sink's monitor, which delivers every few milliseconds like a real microphone.
  window ticker --geometry 200x200+0+0 --color 202020 --alternate e0e0e0 --period-ms 100
  $PY "$HERE/av_sync.py" tone out 6 1000 0.5 &
  TONE=$!
  $PY "$HERE/av_sync.py" tone micsink 6 440 0.1 &
  MICTONE=$!
  sleep 0.5
  record sound 3 --system-audio --mic --mic-device micsink.monitor --monitor
  wait $TONE $MICTONE
  # A peak of 0.1 is -20 dB: level 0.75.
  if check sound 0 "$FINISHED and sorted(last['audio']) == ['mic', 'system'] \
      and last['audio']['system']['file'] == 'system.m4a' and last['audio']['mic']['file'] == 'mic.m4a' \
      and all(abs(t['offset']) <= 0.2 for t in last['audio'].values()) \
      and all(abs(e['mic'] - 0.75) <= 0.02 for e in ev if e['event'] == 'level') \
      and 15 <= names.count('level') / last['duration'] <= 25"; then
    probe sound
    if $CHECK audio "$TMP/sound/system.m4a" 2 1000 0.5; then ok "system.m4a carries the tone"; else bad "system.m4a carries the tone"; fi
    if $CHECK audio "$TMP/sound/mic.m4a" 2 440 0.1; then ok "mic.m4a carries the microphone"; else bad "mic.m4a carries the microphone"; fi
  fi

  # Killed outright (a crash, the out-of-memory killer): the files stay playable up to about a
  # second before the kill.
  for seconds in 1.6 3.3; do
    name=killed_${seconds/./_}
    $PY "$HERE/av_sync.py" tone out 6 1000 0.5 &
    TONE=$!
    record "$name" - --system-audio
    wait_for "$name" prepared
    echo go >&$CONTROL
    wait_for "$name" started
    sleep "$seconds"
    kill -KILL "$RUN_PID"
    finish_record
    kill "$TONE" 2>/dev/null
    wait "$TONE" 2>/dev/null
    for file in video.mp4 system.m4a; do
      if $PY - "$TMP/$name/$file" "$seconds" <<'PYEOF'; then ok "$name $file playable"; else bad "$name $file playable"; fi
import subprocess, sys
path, killed = sys.argv[1], float(sys.argv[2])
probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                        "-of", "csv=p=0", path], capture_output=True, text=True)
decode = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"],
                        capture_output=True, text=True)
try:
    duration = float(probe.stdout.strip())
except ValueError:
    print(f"{path}: unreadable: {probe.stderr.strip()[:200]}")
    sys.exit(1)
if decode.returncode != 0 or duration < killed - 1.2:
    print(f"{path}: duration {duration} for a kill at {killed} s: {decode.stderr.strip()[:200]}")
    sys.exit(1)
PYEOF
    done
  done

  # The microphones are the sources that are not an output's monitor, and their ids record.
  "$BIN" list-devices >"$TMP/devices.out" 2>"$TMP/devices.err" </dev/null
  RC=$?
  cameras_expected=$(ls /dev/video* >/dev/null 2>&1 && echo "ev[0]['cameras']" || echo "[]")
  check devices 0 "len(ev) == 1 and sorted(ev[0]) == ['cameras', 'event', 'microphones'] \
    and ev[0]['cameras'] == $cameras_expected and [m['id'] for m in ev[0]['microphones']] == ['mic'] \
    and all(sorted(m) == ['id', 'name'] and m['name'] for m in ev[0]['microphones'])"
  mic_id=$($PY -c "import json; print(json.loads(open('$TMP/devices.out').readline())['microphones'][0]['id'])" 2>/dev/null)
  record listed_mic 2 --mic --mic-device "$mic_id"
  check listed_mic 0 "$FINISHED and list(last['audio']) == ['mic']"

  # The default microphone: the sine source.
  record sine 3 --mic
  if check sine 0 "$FINISHED and list(last['audio']) == ['mic'] and abs(last['audio']['mic']['offset']) <= 0.2"; then
    if $CHECK audio "$TMP/sine/mic.m4a" 1 440 0.5; then ok "mic.m4a from the sine source"; else bad "mic.m4a from the sine source"; fi
  fi

  # An armed run reports levels before "rec" and writes no sound from before its first frame.
  $PY "$HERE/av_sync.py" tone micsink 6 440 0.1 &
  MICTONE=$!
  record armed_sound - --armed --system-audio --mic --mic-device micsink.monitor --monitor
  wait_for armed_sound prepared
  echo go >&$CONTROL
  wait_for armed_sound capturing
  sleep 1
  before_rec=$(grep -c '"event":"level"' "$TMP/armed_sound.out")
  echo rec >&$CONTROL
  wait_for armed_sound started
  sleep 1.5
  echo stop >&$CONTROL
  finish_record
  wait $MICTONE
  if [[ $before_rec -ge 10 ]]; then ok "levels before rec ($before_rec)"; else bad "levels before rec" "$before_rec"; fi
  check armed_sound 0 "$FINISHED and sorted(last['audio']) == ['mic', 'system'] \
    and all(-0.001 <= t['offset'] <= 0.2 for t in last['audio'].values())"

  # A source that goes away: the run goes on and the track ends where the sound stopped.
  record vanish - --mic
  wait_for vanish prepared
  echo go >&$CONTROL
  wait_for vanish started
  sleep 1
  pactl unload-module module-sine-source
  sleep 1
  echo stop >&$CONTROL
  finish_record
  check vanish 0 "$FINISHED and 'mic' in last['audio'] \
    and any(e['event'] == 'warning' and e['message'].startswith('audio capture stopped') for e in ev)"
  close_window ticker

  # Sound and picture line up: a click played as a window changes colour.
  window flash --geometry 300x200+400+300 --color 000080 --alternate f0f000 --period-ms 0
  record sync - --system-audio
  wait_for sync prepared
  echo go >&$CONTROL
  wait_for sync started
  $PY "$HERE/av_sync.py" click out "$flash_PID" 1.0 2.0 >"$TMP/sync.click"
  echo stop >&$CONTROL
  finish_record
  if check sync 0 "$FINISHED and 'system' in last['audio']"; then
    if $CHECK sync "$TMP/sync" "$TMP/sync.out" 550 400 f0f000; then ok "click and colour change line up"; else bad "click and colour change line up"; fi
  fi
  close_window flash

  # No sound server: a clear error before anything is written.
  PULSE_SERVER=unix:$TMP/nowhere "$BIN" record --out "$TMP/no-server" --system-audio \
    >"$TMP/no_server.out" 2>"$TMP/no_server.err" < <(sleep 3)
  RC=$?
  check no_server 1 "len(ev) == 1 and ev[0]['event'] == 'error' and 'PulseAudio' in ev[0]['message']"
  if [[ -z $(ls -A "$TMP/no-server" 2>/dev/null) ]]; then ok "no_server leaves no files"; else bad "no_server leaves no files" "$(ls "$TMP/no-server")"; fi
  "$BIN" record --out "$TMP/bad-mic" --mic --mic-device no-such-source \
    >"$TMP/bad_mic.out" 2>"$TMP/bad_mic.err" < <(sleep 3)
  RC=$?
  check bad_mic 1 "len(ev) == 1 and ev[0]['event'] == 'error' and 'no-such-source' in ev[0]['message']"
else
  echo "SKIP sound: pulseaudio, pactl or pacat is not installed"
fi

# --- bad input --------------------------------------------------------------------------------
# fails NAME MESSAGE_EXPR args...: one error object and exit status 1, nothing else. Standard
# input stays open: its end would be a stop request racing the start.
fails() {
  local name=$1 expr=$2
  shift 2
  "$BIN" "$@" >"$TMP/$name.out" 2>"$TMP/$name.err" < <(sleep 3)
  RC=$?
  check "$name" 1 "len(ev) == 1 and ev[0]['event'] == 'error' and sorted(ev[0]) == ['event', 'message'] and $expr"
}
touch "$TMP/plain-file"
fails out_is_file "'$TMP/plain-file' in ev[0]['message']" record --out "$TMP/plain-file"
fails out_unwritable "len(ev[0]['message']) > 0" record --out /proc/1
fails unknown_window "ev[0]['message'] == '선택한 창을 찾지 못했습니다. 창이 닫혔을 수 있어요.'" \
  record --out "$TMP/unknown-window" --window 123456
for fps in 0 -5 4294967296; do
  fails "fps_$fps" "'fps' in ev[0]['message']" record --out "$TMP/fps" --fps "$fps"
done
fails no_out "ev[0]['message'] == '--out is required'" record
fails no_command "ev[0]['message'] == 'unknown command: '"

echo "ottercap e2e: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
