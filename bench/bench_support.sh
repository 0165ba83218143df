# Sourced by the benchmarks: a scratch folder, an X server, and the arithmetic and bookkeeping of
# results. The caller defines die MESSAGE.

# bench_scratch: TMP (removed at the end, with every process in PIDS stopped), a home and runtime
# folder of its own, TMP/results for put.
bench_scratch() {
  TMP=$(mktemp -d)
  export HOME=$TMP/home XDG_RUNTIME_DIR=$TMP/run
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMP/results" && chmod 700 "$XDG_RUNTIME_DIR"
  PIDS=()
  trap bench_cleanup EXIT
  trap "" PIPE # a recorder that has already ended must not take the script down
}
bench_cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}

# start_xvfb WIDTH HEIGHT: an X server on a free display; exports DISPLAY.
start_xvfb() {
  exec 5>"$TMP/displayfd"
  Xvfb -displayfd 5 -screen 0 "${1}x${2}x24" -nolisten tcp -noreset >"$TMP/xvfb.log" 2>&1 &
  PIDS+=($!)
  exec 5>&-
  for _ in $(seq 100); do [[ -s $TMP/displayfd ]] && break; sleep 0.1; done
  [[ -s $TMP/displayfd ]] || die "Xvfb did not start: $(head -c 300 "$TMP/xvfb.log")"
  DISPLAY=:$(head -n1 "$TMP/displayfd")
  export DISPLAY
}

calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }

# cpu_ticks PID: user + system clock ticks of a live process (0 once it is gone).
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) } # the command name may hold spaces
  awk '{ print $12 + $13 }' <<<"$stat"
}

# wait_for FILE PATTERN SECONDS: until FILE holds a line matching PATTERN.
wait_for() {
  local i
  for ((i = 0; i < $3 * 200; i++)); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    sleep 0.005
  done
  return 1
}

# Results, one file per kind and field, one line per run.
put() { echo "$3" >>"$TMP/results/$1.$2"; }
values() { if [[ -s $TMP/results/$1.$2 ]]; then paste -sd' ' "$TMP/results/$1.$2"; else echo -; fi; }
median() {
  [[ -s $TMP/results/$1.$2 ]] || { echo -; return; }
  sort -g "$TMP/results/$1.$2" | awk '{ v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m + 0 }'
}
