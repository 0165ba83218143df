#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, the targets side by
# side (each fuzzer uses one core).
# Usage: scripts/fuzz.sh [seconds per target]   builds, then runs
#        scripts/fuzz.sh build                  builds only
#        scripts/fuzz.sh run [seconds]          runs what was built
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(fuzz_find_sensitive fuzz_frame_stream)
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: fuzz targets skipped"
  exit 0
fi

build() {
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOTTER_FUZZ=ON -DOTTER_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build build-fuzz -j"${JOBS:-$(nproc)}" --target "${targets[@]}"
}

run() {
  local seconds=$1 target pids=() failed=0 i
  local logs
  logs=$(mktemp -d)
  for target in "${targets[@]}"; do
    local corpus=build-fuzz/corpus-$target seeds=fuzz/seeds/$target
    mkdir -p "$corpus"
    echo "fuzzing $target for ${seconds}s"
    ASAN_OPTIONS=detect_leaks=1 build-fuzz/fuzz/$target -max_total_time="$seconds" \
      -rss_limit_mb=4096 -timeout=20 -print_final_stats=1 "$corpus" \
      $([ -d "$seeds" ] && echo "$seeds") >"$logs/$target.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then
      echo "-- ${targets[$i]}"
      tail -n 12 "$logs/${targets[$i]}.log"
    else
      failed=1
      echo "-- ${targets[$i]} FAILED"
      tail -n 80 "$logs/${targets[$i]}.log"
    fi
  done
  rm -rf "$logs"
  return "$failed"
}

case "${1:-}" in
  build) build ;;
  run) run "${2:-45}" ;;
  *)
    build
    run "${1:-45}"
    ;;
esac
