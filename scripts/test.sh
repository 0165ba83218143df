#!/usr/bin/env bash
# Builds everything and runs every test: unit and end-to-end tests, the sanitizer build and
# bounded fuzz runs. Each stage prints its name, its duration and whether it passed; the run ends
# with a summary of the stage times. Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

stage_names=()
stage_times=()
stage_results=()
run_start=$SECONDS

summary() {
  printf '\n== stage summary\n'
  local i
  for i in "${!stage_names[@]}"; do
    printf '%-58s %5ds  %s\n' "${stage_names[$i]}" "${stage_times[$i]}" "${stage_results[$i]}"
  done
  printf '%-58s %5ds\n' "total" $((SECONDS - run_start))
}

# what_failed: the lines of the failed stage's output that say what failed (failed checks of the
# end-to-end scripts, GoogleTest failures, sanitizer reports), last, where a reader of the end of
# the log sees them.
what_failed() {
  printf '\n== what failed (from the output above)\n'
  grep -a -E -A2 '^FAIL |^\[  FAILED  \]|: Failure$|^SUMMARY: |ERROR: [A-Za-z]+Sanitizer|^ThreadSanitizer|runtime error:' \
    "$logs/stage.log" | grep -a -v '^--$' | cut -c1-300 | tail -n 30 || true
}

# stage NAME FUNCTION: runs the function in a subshell with errexit in force (outside an `if`, so
# that bash keeps it), times it and records the result. The first failing stage ends the run.
stage() {
  local name=$1 started=$SECONDS status
  shift
  printf '\n== %s\n' "$name"
  set +e
  (
    set -euo pipefail
    "$@"
  ) 2>&1 | tee "$logs/stage.log"
  status=${PIPESTATUS[0]}
  set -e
  stage_names+=("$name")
  stage_times+=($((SECONDS - started)))
  if [ "$status" -eq 0 ]; then
    stage_results+=(passed)
    printf '== %s: passed in %ds\n' "$name" $((SECONDS - started))
  else
    stage_results+=("FAILED (status $status)")
    printf '== %s: FAILED in %ds (status %d)\n' "$name" $((SECONDS - started)) "$status"
    summary
    what_failed
    exit 1
  fi
}

# A build that goes on at idle priority while the stage before it runs its tests: it only takes
# the processor time those tests leave unused (much of it: the end-to-end tests mostly wait on
# real time), so the tests run as fast as on a quiet machine. Its output and status go to files;
# the stage that needs the build waits for it and prints its output.
logs=$(mktemp -d)
background_pids=()
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
stop_background() {
  local pid
  for pid in "${background_pids[@]}"; do kill_tree "$pid"; done
  rm -rf "$logs"
}
trap stop_background EXIT

# background NAME FUNCTION...: starts the function at idle priority.
background() {
  local name=$1
  shift
  (
    set +e
    chrt --idle -p 0 "$BASHPID" >/dev/null
    (
      set -euo pipefail
      "$@"
    ) >"$logs/$name.log" 2>&1
    echo $? >"$logs/$name.status"
  ) &
  background_pids+=($!)
}
# finish_background NAME: waits for it, prints its output and ends with its status.
finish_background() {
  local name=$1
  while [ ! -s "$logs/$name.status" ]; do sleep 1; done
  cat "$logs/$name.log"
  return "$(cat "$logs/$name.status")"
}

configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
tsan_tests=(platform_core_tests platform_screen_tests platform_sound_tests platform_codec_tests
  platform_input_tests recorder_input_tests recorder_media_tests
  recorder_live_tests recorder_front_tests recorder_session_tests)

stage "install missing Debian packages" scripts/install-deps.sh

release_build() {
  configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j"$jobs"
}
stage "release build" release_build

asan_build() {
  configure build-asan -DCMAKE_BUILD_TYPE=Debug -DOTTER_SANITIZE=ON -DOTTER_BENCH=OFF
  cmake --build build-asan -j"$jobs"
}
background asan asan_build
stage "unit and end-to-end tests" ctest --test-dir build --output-on-failure -j"$jobs"

stage "AddressSanitizer + UndefinedBehaviorSanitizer build (begun beside the tests)" \
  finish_background asan

tsan_build() {
  configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DOTTER_TSAN=ON -DOTTER_BENCH=OFF
  cmake --build build-tsan -j"$jobs" --target "${tsan_tests[@]}" recognition_tests ottercap \
    pipewire_video_source
}
background tsan tsan_build
asan_tests() {
  # Recognition quality is measured in the release run; here the fast level's readings exercise
  # the same code under the sanitizers in a third of the time.
  ctest --test-dir build-asan --output-on-failure -j"$jobs" \
    -E 'otterlens_e2e|FixtureRecognitionAccuracy|FixtureRecognition\..*_accurate'
  # The binaries' error paths (bad files, bad options, broken streams) under the sanitizers.
  OTTER_E2E_QUICK=1 tests/e2e/otterlens_e2e.sh "$root/build-asan/vision/otterlens"
}
stage "sanitizer tests" asan_tests

stage "ThreadSanitizer build (begun beside the sanitizer tests)" finish_background tsan

background fuzz scripts/fuzz.sh build
tsan_runs() {
  local t
  for t in "${tsan_tests[@]}"; do
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/tests/$t"
  done
  # The recogniser's workers share the remembered line reads: the tests over a scripted engine
  # (no models, no OpenMP) and the cache's own.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/recognition_tests \
    --gtest_filter='LineReadCache.*:LineRecognizer.*:*RememberedLines.*:*SecondLook.*:*SymbolBoxes.*'
  # The PipeWire stream's loop thread beside the capture's queues: recordings on a Wayland
  # desktop of the script's own that start, stop, lose their stream and change its format.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 OTTER_E2E_QUICK=1 \
    tests/e2e/ottercap_wayland_e2e.sh build-tsan/recorder/front/ottercap \
    build-tsan/tests/pipewire_video_source
}
stage "ThreadSanitizer runs: queues, main loop, latches, writers, recorder, line reads, PipeWire" \
  tsan_runs

stage "fuzz build (begun beside the ThreadSanitizer runs)" finish_background fuzz
stage "bounded fuzz runs" scripts/fuzz.sh run "${FUZZ_SECONDS:-45}"

summary
printf '\n== all tests passed\n'
