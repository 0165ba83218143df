#!/usr/bin/env bash
# scan-video against the pipeline a user would script by hand, on a 60-second screen-like video
# whose picture changes every 10 seconds:
#   ffmpeg extracting one frame every 0.5 s to PNGs, then `tesseract F - -l kor+eng` on each
#   (OMP_THREAD_LIMIT=1, its fastest setting on these machines).
# The two run alternately; the best time of each is compared. Goal: ratio <= 0.25.
# Usage: video_bench.sh PATH_TO_OTTERLENS [ROUNDS]
set -euo pipefail

if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: $0 PATH_TO_OTTERLENS [ROUNDS]" >&2
  exit 2
fi
BIN=$(realpath "$1")
ROUNDS=${2:-2}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# Six screens from the fixtures (or rendered text when there are none), 10 s each, 1080p30.
mapfile -t PICTURES < <(ls "$ROOT"/tests/fixtures/*.png 2>/dev/null | grep -v blank | head -6)
if [[ ${#PICTURES[@]} -eq 0 ]]; then
  for i in 1 2 3 4 5 6; do
    /usr/bin/python3 - "$TMP/screen$i.png" "$i" <<'PY'
import sys
from PIL import Image, ImageDraw, ImageFont
font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 24)
image = Image.new("RGB", (1920, 1080), "white")
draw = ImageDraw.Draw(image)
for row in range(30):
    draw.text((40, 20 + row * 34), f"screen {sys.argv[2]} row {row}: user{row}@example.com 10.0.{row}.1",
              fill="black", font=font)
image.save(sys.argv[1])
PY
    PICTURES+=("$TMP/screen$i.png")
  done
fi
inputs=()
filters=""
n=0
for picture in "${PICTURES[@]}"; do
  inputs+=(-loop 1 -framerate 30 -t 10 -i "$picture")
  filters+="[$n:v]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:white,setsar=1,format=yuv420p[v$n];"
  n=$((n + 1))
done
while [[ $n -lt 6 ]]; do  # fewer than six pictures: repeat the last one
  inputs+=(-loop 1 -framerate 30 -t 10 -i "${PICTURES[-1]}")
  filters+="[$n:v]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:white,setsar=1,format=yuv420p[v$n];"
  n=$((n + 1))
done
for i in 0 1 2 3 4 5; do filters+="[v$i]"; done
filters+="concat=n=6:v=1:a=0[out]"
ffmpeg -nostdin -v error -y "${inputs[@]}" -filter_complex "$filters" -map "[out]" -r 30 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$TMP/screen.mp4"
echo "video: $(ffprobe -v error -show_entries format=duration -of csv=p=0 "$TMP/screen.mp4") s, 1920x1080, 30 fps, ${#PICTURES[@]} pictures"

now() { date +%s.%N; }

ours() {
  local start end
  start=$(now)
  "$BIN" scan-video "$TMP/screen.mp4" >"$TMP/ours.out"
  end=$(now)
  grep -q '"event":"done"' "$TMP/ours.out" || { echo "scan-video did not finish" >&2; exit 1; }
  echo "$end - $start" | bc
}

naive() {
  local start end
  rm -rf "$TMP/frames" && mkdir "$TMP/frames"
  start=$(now)
  ffmpeg -nostdin -v error -i "$TMP/screen.mp4" -vf fps=2 "$TMP/frames/%04d.png"
  for frame in "$TMP"/frames/*.png; do
    OMP_THREAD_LIMIT=1 tesseract "$frame" - -l kor+eng >/dev/null 2>&1
  done
  end=$(now)
  echo "$end - $start" | bc
}

best_ours=""
best_naive=""
for round in $(seq "$ROUNDS"); do
  t_ours=$(ours)
  t_naive=$(naive)
  echo "round $round: otterlens ${t_ours} s, naive ${t_naive} s"
  if [[ -z $best_ours ]] || (($(echo "$t_ours < $best_ours" | bc))); then best_ours=$t_ours; fi
  if [[ -z $best_naive ]] || (($(echo "$t_naive < $best_naive" | bc))); then best_naive=$t_naive; fi
done
frames=$(ls "$TMP"/frames/*.png | wc -l)
analyzed=$(grep '"event":"done"' "$TMP/ours.out")
ratio=$(echo "scale=3; $best_ours / $best_naive" | bc)
echo "otterlens scan-video: ${best_ours} s   ($analyzed)"
echo "naive ffmpeg + tesseract on $frames frames: ${best_naive} s"
echo "ratio: $ratio (goal <= 0.25)"
if (($(echo "$ratio <= 0.25" | bc))); then echo "goal met"; else echo "goal missed"; fi
