#!/usr/bin/env bash
# Benchmarks, each against a reference measured in the same run; prints a small report.
# Usage: bench/run.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${JOBS:-2}"

echo "== findSensitive on long and typical lines"
"$build"/bench/find_sensitive_bench
echo "== scan-image against the tesseract program"
bench/image_bench.sh "$build/vision/otterlens"
echo "== recognition on generated screens in held-out fonts and a held-out layout (a report)"
bench/heldout_screens.sh "$build"
echo "== scan-stream of changing 1080p screens against scan-image of each alone, per frame"
bench/stream_bench.sh "$build/vision/otterlens"
echo "== PNG decoding of 1080p screens: Leptonica against libpng and libspng"
"$build"/bench/png_decode_bench tests/fixtures/desktop_1080p.png tests/fixtures/workspace_light_20.png
echo "== scan-video against an extract-and-recognise pipeline"
bench/video_bench.sh "$build/vision/otterlens"
echo "== screen recording against ffmpeg x11grab"
bench/capture_bench.sh "$build"
echo "== leaving a window out of a screen recording against the same recording without"
LEAVE_OUT=1 bench/capture_bench.sh "$build"
echo "== screen recording on Wayland (portal and PipeWire) against X11, CPU per frame"
bench/wayland_capture_bench.sh "$build"
echo "== live stream: delay to the parent and CPU against recording without it"
bench/live_bench.sh "$build"
echo "== input tracking: CPU of the tracker's threads and the size of events.json"
bench/input_bench.sh "$build"
echo "== discovery: list-windows and list-devices"
bench/discovery_bench.sh "$build"
echo "== a 720p30 MJPEG camera beside a 1080p60 screen: CPU of the camera's threads"
bench/camera_bench.sh "$build"
echo "== the cost of two sound tracks"
bench/audio_bench.sh "$build"
echo "== crash-safe media files: stop time, CPU and size against the old writing (one round)"
"$build"/bench/recording_file_bench "$build" 1
