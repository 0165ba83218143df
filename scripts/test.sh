#!/usr/bin/env bash
# Builds everything and runs every test: unit and end-to-end tests, the sanitizer build and
# bounded fuzz runs. Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-2}

scripts/install-deps.sh

step() { printf '\n== %s\n' "$*"; }

step "release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"

step "unit and end-to-end tests"
ctest --test-dir build --output-on-failure -j"$jobs"

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DOTTER_SANITIZE=ON -DOTTER_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
# Recognition quality is measured in the release run; here the fast level's readings exercise the
# same code under the sanitizers in a third of the time.
ctest --test-dir build-asan --output-on-failure -j"$jobs" \
  -E 'otterlens_e2e|FixtureRecognitionAccuracy|FixtureRecognition\..*_accurate'
# The binaries' error paths (bad files, bad options, broken streams) under the sanitizers.
OTTER_E2E_QUICK=1 tests/e2e/otterlens_e2e.sh "$root/build-asan/vision/otterlens"

step "ThreadSanitizer build: queues, main loop, latches, writer threads, the recorder, line reads"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DOTTER_TSAN=ON -DOTTER_BENCH=OFF >/dev/null
tsan_tests=(platform_core_tests platform_screen_tests platform_sound_tests platform_codec_tests
  platform_input_tests recorder_input_tests recorder_media_tests
  recorder_live_tests recorder_front_tests recorder_session_tests)
cmake --build build-tsan -j"$jobs" --target "${tsan_tests[@]}"
for t in "${tsan_tests[@]}"; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/tests/$t"
done
# The recogniser's workers share the remembered line reads: the tests over a scripted engine (no
# models, no OpenMP) and the cache's own.
cmake --build build-tsan -j"$jobs" --target recognition_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/recognition_tests \
  --gtest_filter='LineReadCache.*:LineRecognizer.*:*RememberedLines.*:*SecondLook.*:*SymbolBoxes.*'

step "bounded fuzz runs"
scripts/fuzz.sh "${FUZZ_SECONDS:-45}"

step "all tests passed"
