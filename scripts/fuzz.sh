#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: fuzz targets skipped"
  exit 0
fi
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOTTER_FUZZ=ON -DOTTER_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j"${JOBS:-2}" --target fuzz_find_sensitive fuzz_frame_stream
for target in fuzz_find_sensitive fuzz_frame_stream; do
  corpus=build-fuzz/corpus-$target
  mkdir -p "$corpus"
  seeds=fuzz/seeds/$target
  echo "fuzzing $target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 build-fuzz/fuzz/$target -max_total_time="$seconds" -rss_limit_mb=4096 \
    -timeout=20 -print_final_stats=1 "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) 2>&1 | tail -n 12
done
