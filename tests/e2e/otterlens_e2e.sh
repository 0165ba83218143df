#!/usr/bin/env bash
# End-to-end checks of the otterlens binary: usage and option errors, image, video and stream
# scans. Usage: otterlens_e2e.sh PATH_TO_OTTERLENS
set -u

if [[ $# -ne 1 || ! -x $1 ]]; then
  echo "usage: $0 PATH_TO_OTTERLENS" >&2
  exit 2
fi
BIN=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
FIXTURES=$ROOT/tests/fixtures
PY=/usr/bin/python3
CHECK="$PY $HERE/check_scan.py"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
# The program limits OpenMP itself; run it as a parent would.
unset OMP_THREAD_LIMIT
# OTTER_E2E_QUICK=1 (the sanitizer run) leaves out the recognition-quality check of the fixtures.
QUICK=${OTTER_E2E_QUICK:-0}

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok   $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

# run NAME [args...]: runs the binary with stdin from $STDIN (default /dev/null);
# output in $TMP/NAME.out, status in $RC. Anything on standard error is a failure.
run() {
  local name=$1
  shift
  "$BIN" "$@" <"${STDIN:-/dev/null}" >"$TMP/$name.out" 2>"$TMP/$name.err"
  RC=$?
}

# check NAME STATUS EXPR: the run ended with STATUS, wrote nothing on stderr, and its events
# satisfy the Python expression EXPR (see check_scan.py).
check() {
  local name=$1 status=$2 expr=$3
  if [[ $RC -ne $status ]]; then
    bad "$name" "exit status $RC, expected $status"
    head -c 600 "$TMP/$name.out"
    return
  fi
  if [[ -s $TMP/$name.err ]]; then
    bad "$name" "wrote to standard error: $(head -c 200 "$TMP/$name.err")"
    return
  fi
  if $CHECK expect "$TMP/$name.out" "$expr"; then ok "$name"; else bad "$name"; fi
}

# error NAME MESSAGE args...: exactly one error object with MESSAGE and exit status 1.
error() {
  local name=$1 message=$2
  shift 2
  run "$name" "$@"
  check "$name" 1 "ev == [{'event': 'error', 'message': $($PY -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$message")}]"
}

# ---------------------------------------------------------------------------------------------
# Command word and options

USAGE="usage: otterlens (scan-image | scan-video) <path> [--interval 0.5] [--fast] [--sensitive-only] | scan-stream"
error usage_none "$USAGE"
error usage_misspelt "$USAGE" scan-images a.png
error usage_empty_word "$USAGE" ""
error missing_path "missing path" scan-image
error missing_path_video "missing path" scan-video --fast
error missing_interval "missing value for --interval" scan-image a.png --interval
error missing_max_width "missing value for --max-width" scan-video a.mp4 --max-width
error missing_keyword "missing value for --keyword" scan-image a.png --keyword
for value in 0 -1 abc " 1" nan inf; do
  error "interval_${value// /_}" "invalid --interval" scan-image a.png --interval "$value"
done
for value in -5 12px 9223372036854775808; do
  error "max_width_$value" "invalid --max-width" scan-video a.mp4 --max-width "$value"
done
error unknown_equals "unknown option --interval=1" scan-image a.png --interval=1
error unknown_before_file "unknown option --bogus" scan-image "$TMP/missing.png" --bogus
error first_error_wins "invalid --interval" scan-image --interval 0 --bogus
error dash_x_is_path "cannot read image" scan-image -x
run stream_ignores_options scan-stream --bogus x --interval 0
check stream_ignores_options 0 "ev == []"

# ---------------------------------------------------------------------------------------------
# Images that cannot be read

mapfile -t PNGS < <(ls "$FIXTURES"/*.png 2>/dev/null)
ANY_PNG=${PNGS[0]:-}
: >"$TMP/empty.png"
mkdir -p "$TMP/dir.png"
head -c 4096 /dev/urandom >"$TMP/random.png"
if [[ -n $ANY_PNG ]]; then head -c 200 "$ANY_PNG" >"$TMP/truncated.png"; fi
for name in missing empty dir random truncated; do
  if [[ $name == truncated && -z $ANY_PNG ]]; then continue; fi
  error "image_$name" "cannot read image" scan-image "$TMP/$name.png"
done

# A decompression bomb: a PNG of about a hundred bytes that declares 30000 x 30000 pixels. It is
# refused from its header (platform/core/picture_limits.h), as a picture that cannot be read.
$CHECK bomb "$TMP/bomb.png" 30000 30000
error image_bomb "cannot read image" scan-image "$TMP/bomb.png"

# ---------------------------------------------------------------------------------------------
# The program without the video reader module it loads from beside it

if [[ -n $ANY_PNG ]]; then
  mkdir -p "$TMP/alone"
  cp "$BIN" "$TMP/alone/otterlens"
  FULL_BIN=$BIN
  BIN=$TMP/alone/otterlens
  # A picture scan needs nothing beside the program.
  run alone_image scan-image "$ANY_PNG" --fast
  check alone_image 0 "len(ev) == 1 and first['event'] == 'frame'"
  run alone_video scan-video "$ANY_PNG"
  check alone_video 1 "len(ev) == 1 and first['event'] == 'error' \
    and first['message'].startswith('internal error: cannot load otterlens_video.so')"
  BIN=$FULL_BIN
fi

# ---------------------------------------------------------------------------------------------
# Image scans of the committed fixtures

if [[ $QUICK == 1 ]]; then
  echo "skip fixtures (quick run)"
elif [[ ${#PNGS[@]} -eq 0 ]]; then
  bad fixtures "no fixtures in $FIXTURES"
else
  mkdir -p "$TMP/fixtures"
  status_ok=1
  for png in "${PNGS[@]}"; do
    name=$(basename "$png" .png)
    [[ -f $FIXTURES/$name.json ]] || continue
    # Planted keywords are looked for the way the parent asks for them.
    mapfile -t keywords < <($PY -c 'import json, sys
for item in json.load(open(sys.argv[1]))["items"]:
    if item["kind"] == "keyword": print("--keyword"); print(item["text"])' "$FIXTURES/$name.json")
    "$BIN" scan-image "$png" "${keywords[@]}" >"$TMP/fixtures/$name.out" \
      2>"$TMP/fixtures/$name.err" </dev/null
    rc=$?
    if [[ $rc -ne 0 || -s $TMP/fixtures/$name.err ]]; then
      status_ok=0
      echo "    $name: exit status $rc $(head -c 200 "$TMP/fixtures/$name.err")"
    fi
  done
  if [[ $status_ok -eq 1 ]] && $CHECK fixtures "$TMP/fixtures" "$FIXTURES"; then
    ok fixtures
  else
    bad fixtures
  fi
fi

# A controlled picture: one e-mail address and a keyword.
$CHECK render "$TMP/mail.png" 900 200 28 "Contact: kim.minsu@example.com" "Project otterlens roadmap"
run image_plain scan-image "$TMP/mail.png"
check image_plain 0 "len(ev) == 1 and first['event'] == 'frame' and first['width'] == 900 \
  and first['height'] == 200 and isinstance(first['ms'], int) and first['ms'] >= 0 \
  and 'kim.minsu@example.com' in texts(first) and 'email' in kinds(first) \
  and all(is_box(s['box']) for s in first['sensitive']) \
  and any('kim.minsu@example.com' in l['text'] for l in first['lines']) \
  and all(0 <= l['confidence'] <= 1 and is_box(l['box']) and 'words' not in l for l in first['lines'])"
run image_sensitive_only scan-image --sensitive-only "$TMP/mail.png"
check image_sensitive_only 0 "len(ev) == 1 and 'lines' not in first and 'email' in kinds(first)"
run image_words scan-image "$TMP/mail.png" --words
check image_words 0 "len(ev) == 1 and all(isinstance(l['words'], list) for l in first['lines']) \
  and any(len(l['words']) >= 2 for l in first['lines']) \
  and all(0 <= w['start'] < w['end'] <= len(l['text'].encode('utf-16-le')) // 2 \
          and not l['text'].encode('utf-16-le')[2 * w['start']:2 * w['end']].decode('utf-16-le').isspace() \
          and is_box(w['box']) for l in first['lines'] for w in l['words'])"
run image_fast scan-image "$TMP/mail.png" --fast
check image_fast 0 "len(ev) == 1 and first['event'] == 'frame' and 'lines' in first"
run image_keyword scan-image "$TMP/mail.png" --keyword roadmap
check image_keyword 0 "any(s['text'].lower() == 'roadmap' for s in first['sensitive'])"

# The picture limit in every format the decoder reads: 16384 pixels on a side decode, 16385 are
# refused (each of these decoded before there was a limit). WebP cannot be wider than 16383.
ff() { ffmpeg -nostdin -v error -y "$@"; }
mkdir -p "$TMP/edge"
edge_ok=1
for size in 16384x8 16385x8 8x16385; do
  src=(-f lavfi -i "testsrc=size=$size:rate=1" -frames:v 1 -update 1)
  ff "${src[@]}" -pix_fmt rgb24 "$TMP/edge/$size.png"
  ff "${src[@]}" -pix_fmt yuvj420p "$TMP/edge/$size.jpg"
  ff "${src[@]}" -pix_fmt bgr24 "$TMP/edge/$size.bmp"
  ff "${src[@]}" -pix_fmt rgb8 "$TMP/edge/$size.gif"
  ff "${src[@]}" -pix_fmt rgb24 "$TMP/edge/$size.tif"
  ff "${src[@]}" -pix_fmt rgb24 "$TMP/edge/$size.ppm"
  ff "${src[@]}" -pix_fmt gray "$TMP/edge/$size.pgm"
  ff "${src[@]}" -pix_fmt rgba "$TMP/edge/$size.pam"
  ff "${src[@]}" -c:v jpeg2000 -format j2k -f image2 "$TMP/edge/$size.j2k"
  ff "${src[@]}" -pix_fmt rgb24 -c:v libopenjpeg -numresolution 2 -format jp2 "$TMP/edge/$size.jp2"
done
ff -f lavfi -i testsrc=size=16383x8:rate=1 -frames:v 1 -update 1 -c:v libwebp "$TMP/edge/16383x8.webp"
pictures=("$TMP"/edge/*)
for picture in "${pictures[@]}"; do
  name=$(basename "$picture")
  size=${name%.*}
  if [[ $size == *16385* ]]; then
    expr="ev == [{'event': 'error', 'message': 'cannot read image'}]"
    want=1
  else
    expr="len(ev) == 1 and '%dx%d' % (first['width'], first['height']) == '$size'"
    want=0
  fi
  "$BIN" scan-image "$picture" --fast --sensitive-only >"$TMP/edge/$name.out" 2>"$TMP/edge/$name.err" </dev/null
  rc=$?
  if [[ $rc -ne $want || -s $TMP/edge/$name.err ]] || ! $CHECK expect "$TMP/edge/$name.out" "$expr"; then
    edge_ok=0
    echo "    $name: exit status $rc, expected $want: $(head -c 200 "$TMP/edge/$name.out")"
  fi
done
# Ten formats at three sizes, and WebP.
if [[ $edge_ok -eq 1 && ${#pictures[@]} -eq 31 ]]; then
  ok image_limit_every_format
else
  bad image_limit_every_format
fi

# ---------------------------------------------------------------------------------------------
# Video scans

# A still picture for 3 s at 10 frames per second.
ff -loop 1 -framerate 10 -i "$TMP/mail.png" -t 3 -pix_fmt yuv420p -c:v libx264 "$TMP/still.mp4"
run video_still scan-video "$TMP/still.mp4"
check video_still 0 "first == {'event': 'start', 'duration': first['duration']} \
  and abs(first['duration'] - 3) < 0.2 and [f['t'] for f in frames] == [0, 0.5, 1, 1.5, 2, 2.5] \
  and [f['same'] for f in frames] == [False] + [True] * 5 \
  and all(f['sensitive'] == frames[0]['sensitive'] and f['lines'] == frames[0]['lines'] for f in frames) \
  and 'email' in kinds(frames[0]) and all(f['width'] == 900 and f['height'] == 200 for f in frames) \
  and last['event'] == 'done' and last['frames'] == 6 and last['analyzed'] == 1 \
  and last['duration'] == first['duration'] and isinstance(last['ms'], int)"
run video_still_sensitive_only scan-video "$TMP/still.mp4" --sensitive-only --interval 1
check video_still_sensitive_only 0 "len(frames) == 3 and all('lines' not in f for f in frames)"

# Text that changes every second.
names=(alpha bravo delta)
for i in 1 2 3; do
  $CHECK render "$TMP/change$i.png" 640 160 28 "Screen: ${names[i - 1]}@example.com"
done
ff -framerate 1 -i "$TMP/change%d.png" -r 10 -pix_fmt yuv420p -c:v libx264 "$TMP/change.mp4"
run video_changing scan-video "$TMP/change.mp4"
check video_changing 0 "[f['same'] for f in frames] == [False, True] * 3 and last['analyzed'] == 3 \
  and [texts(f) for f in frames[::2]] == [['alpha@example.com'], ['bravo@example.com'], ['delta@example.com']]"

# Sampling interval longer than the video.
run video_long_interval scan-video "$TMP/change.mp4" --interval 60 --sensitive-only
check video_long_interval 0 "len(frames) == 1 and frames[0]['t'] == 0 and last['frames'] == 1"

# Frame times that are not round: 7 frames per second.
ff -f lavfi -i color=c=white:size=320x240:rate=7 -t 2 -pix_fmt yuv420p -c:v libx264 "$TMP/seven.mp4"
run video_t_rounding scan-video "$TMP/seven.mp4" --sensitive-only --fast
check video_t_rounding 0 "[f['t'] for f in frames] == [0, 0.571, 1, 1.571]"

# Downscaling.
ff -f lavfi -i color=c=white:size=2560x1440:rate=5 -t 1 -pix_fmt yuv420p -c:v libx264 "$TMP/wide.mp4"
for case in "1280 1280 720" "0 2560 1440" "1920 1920 1080" "4000 2560 1440"; do
  read -r limit w h <<<"$case"
  run "video_max_width_$limit" scan-video "$TMP/wide.mp4" --max-width "$limit" --sensitive-only --fast --interval 5
  check "video_max_width_$limit" 0 "len(frames) == 1 and frames[0]['width'] == $w and frames[0]['height'] == $h"
done

# Rows whose length is not a multiple of the scaler's vector width: nothing is written past the
# picture (the sanitizer run catches a stray write).
ff -f lavfi -i testsrc=size=1100x620:rate=5 -t 1 -pix_fmt yuv420p -c:v libx264 "$TMP/odd.mp4"
for case in "0 1100 620" "1001 1001 564"; do
  read -r limit w h <<<"$case"
  run "video_odd_$limit" scan-video "$TMP/odd.mp4" --max-width "$limit" --sensitive-only --fast --interval 5
  check "video_odd_$limit" 0 "len(frames) == 1 and frames[0]['width'] == $w and frames[0]['height'] == $h"
done

# No video track.
ff -f lavfi -i sine=frequency=440:duration=1 -c:a aac "$TMP/audio.m4a"
error video_audio_only "no video track" scan-video "$TMP/audio.m4a"
error video_missing "no video track" scan-video "$TMP/missing.mp4"
error video_not_video "no video track" scan-video "$TMP/random.png"

# Frames beyond the picture limit: refused before any is decoded, as a track that cannot be
# opened. The file declares the size (Y4M's header, Matroska's track), or probing finds it.
{ printf 'YUV4MPEG2 W20000 H10000 F1:1 Ip A1:1 C420jpeg\nFRAME\n'; head -c 4096 /dev/zero; } \
  >"$TMP/bomb.y4m"
error video_limit_declared "cannot open video" scan-video "$TMP/bomb.y4m"
for size in 16385x16 16x16385 16384x16; do
  ff -f rawvideo -pix_fmt gray -s "$size" -r 5 -i /dev/zero -frames:v 5 -c:v ffv1 "$TMP/v$size.mkv"
done
error video_limit_wide "cannot open video" scan-video "$TMP/v16385x16.mkv"
error video_limit_tall "cannot open video" scan-video "$TMP/v16x16385.mkv"
run video_limit_edge scan-video "$TMP/v16384x16.mkv" --sensitive-only --fast --max-width 0
check video_limit_edge 0 "first['event'] == 'start' and len(frames) == 2 \
  and all(f['width'] == 16384 and f['height'] == 16 for f in frames) and last['event'] == 'done'"
# A picture opened as a video has no size until a frame is decoded, and the bomb's is not: FFmpeg
# finds no frame it can decode.
error video_limit_picture "no video track" scan-video "$TMP/bomb.png"
# Frames that grow past the limit part-way (a bare MJPEG stream: each frame a JPEG of its own):
# refused at the first such frame.
cat "$TMP/edge/16384x8.jpg" "$TMP/edge/16385x8.jpg" "$TMP/edge/16384x8.jpg" >"$TMP/grow.mjpeg"
run video_limit_grows scan-video "$TMP/grow.mjpeg" --sensitive-only --fast --interval 0.01
check video_limit_grows 1 "first['event'] == 'start' and len(frames) == 1 \
  and last == {'event': 'error', 'message': 'read failed: Invalid data found when processing input'}"

# A file cut in the middle: the index at the front, half the frame data missing.
ff -f lavfi -i testsrc=size=320x240:rate=10 -t 6 -pix_fmt yuv420p -c:v libx264 -g 10 \
  -movflags +faststart "$TMP/whole.mp4"
head -c $(($(stat -c %s "$TMP/whole.mp4") / 2)) "$TMP/whole.mp4" >"$TMP/cut.mp4"
run video_cut scan-video "$TMP/cut.mp4" --sensitive-only --fast
check video_cut 1 "first['event'] == 'start' and len(frames) >= 1 \
  and last['event'] == 'error' and last['message'].startswith('read failed: ') \
  and len(last) == 2 and not any(e['event'] == 'done' for e in ev)"

# ---------------------------------------------------------------------------------------------
# Stream scans

stream() { # stream NAME [writer args...] -- [otterlens args...]
  local name=$1
  shift
  local writer=()
  while [[ $# -gt 0 && $1 != -- ]]; do writer+=("$1"); shift; done
  shift
  $CHECK stream "${writer[@]}" >"$TMP/$name.in"
  STDIN=$TMP/$name.in run "$name" scan-stream "$@"
}

stream stream_email "file=$TMP/mail.png@12.345678" --
check stream_email 0 "ev == [{'event': 'frame', 't': 12.345678, 'sensitive': frames[0]['sensitive']}] \
  and kinds(frames[0]).count('email') == 1 and 'kim.minsu@example.com' in texts(frames[0])"

stream stream_empty --
check stream_empty 0 "ev == []"

stream stream_mixed "empty@1" "random=5000@2" "file=$TMP/mail.png@3" "nan" --
check stream_mixed 0 "[f['t'] for f in frames] == [1, 2, 3, None] and frames[0]['sensitive'] == [] \
  and frames[1]['sensitive'] == [] and 'email' in kinds(frames[2]) and frames[3]['sensitive'] == [] \
  and all(set(f) == {'event', 't', 'sensitive'} for f in frames)"

# The length is big-endian, the time little-endian: 00000100 then 1.5.
stream stream_byte_order "raw=00000100000000000000f83f$(printf '00%.0s' $(seq 256))" --
check stream_byte_order 0 "ev == [{'event': 'frame', 't': 1.5, 'sensitive': []}]"

# Arrival in pieces through a pipe: header split 5 + 7, payload in several writes.
$CHECK stream --pieces 5,7,100,1000 --pause 0.2 "file=$TMP/mail.png@4.25" "empty@5" \
  | "$BIN" scan-stream >"$TMP/stream_pieces.out" 2>"$TMP/stream_pieces.err"
RC=$?
check stream_pieces 0 "[f['t'] for f in frames] == [4.25, 5] and 'email' in kinds(frames[0])"

# The input ends after 11 header bytes, or inside a payload.
stream stream_cut_header "empty@1" "raw=0000000000000000000000" --
check stream_cut_header 0 "[f['t'] for f in frames] == [1]"
stream stream_cut_payload "empty@1" "raw=00000010000000000000f03f0102030405" --
check stream_cut_payload 0 "[f['t'] for f in frames] == [1]"

# The decompression bomb between two pictures: answered like a picture that does not decode, and
# the stream goes on.
stream stream_bomb "file=$TMP/mail.png@1" "file=$TMP/bomb.png@2" "file=$TMP/mail.png@3" --
check stream_bomb 0 "[f['t'] for f in frames] == [1, 2, 3] and len(ev) == 3 \
  and 'email' in kinds(frames[0]) and frames[1]['sensitive'] == [] \
  and frames[2]['sensitive'] == frames[0]['sensitive']"

stream stream_keyword "file=$TMP/mail.png@0.5" -- --keyword roadmap --bogus
check stream_keyword 0 "len(frames) == 1 and any(s['text'].lower() == 'roadmap' for s in frames[0]['sensitive'])"

# Screens that differ in one line (a clock and an address), and at the end the same lines in
# another order: each frame of a stream, and of a video of them, is what a scan of that picture
# alone reports, although the later frames reuse the lines read before.
for i in 1 2 3 4; do
  lines=("Release notes for the otterlens build" "Contact: kim.minsu@example.com"
    "Server 10.24.8.17 answers on port 8443" "Clock 12:0$i, ticket$i@example.org")
  [[ $i -eq 4 ]] && lines=("${lines[2]}" "${lines[0]}" "${lines[3]}" "${lines[1]}")
  $CHECK render "$TMP/screen$i.png" 900 240 22 "${lines[@]}"
  run "screen_alone$i" scan-image "$TMP/screen$i.png"
done
stream stream_reused "file=$TMP/screen1.png@1" "file=$TMP/screen2.png@2" \
  "file=$TMP/screen3.png@3" "file=$TMP/screen4.png@4" --
check stream_reused 0 "ev == [{'event': 'frame', 't': float(i), \
  'sensitive': events_of('$TMP/screen_alone%d.out' % i)[0]['sensitive']} for i in (1, 2, 3, 4)] \
  and 'ticket3@example.org' in texts(frames[2]) and 'ip' in kinds(frames[3])"
# Lossless, so that the video's frames hold the pictures' pixels.
ff -framerate 1 -i "$TMP/screen%d.png" -c:v ffv1 -pix_fmt bgr0 "$TMP/screens.mkv"
run video_reused scan-video "$TMP/screens.mkv" --interval 1
check video_reused 0 "[(f['same'], f['sensitive'], f['lines']) for f in frames] == \
  [(False, a['sensitive'], a['lines']) for a in \
   [events_of('$TMP/screen_alone%d.out' % i)[0] for i in (1, 2, 3, 4)]] and last['analyzed'] == 4"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
