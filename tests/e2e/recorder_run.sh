# Sourced by the recorder's end-to-end scripts on X: test windows, recording runs and the checks
# of their output. The caller provides BIN (ottercap), WINDOW (otter_test_window, for window),
# CHECK (the check_recording.py command), TMP and the PIDS array, whose processes it stops when it
# ends.

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok   $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

# window NAME args...: starts a test window and sets $NAME to its id once the window manager
# lists it.
window() {
  local name=$1
  shift
  "$WINDOW" "$@" >"$TMP/$name.window" 2>/dev/null &
  PIDS+=($!)
  eval "${name}_PID=$!"
  local id=""
  for _ in $(seq 100); do
    id=$(awk '/^ready/ {print $2}' "$TMP/$name.window")
    [[ -n $id ]] && xprop -root _NET_CLIENT_LIST_STACKING | grep -qi "$(printf '0x%x' "$id")" && break
    sleep 0.05
  done
  eval "$name=$id"
  sleep 0.3  # decorations drawn
}
close_window() {
  local pid_var="${1}_PID"
  kill "${!pid_var}" 2>/dev/null
  wait "${!pid_var}" 2>/dev/null
  sleep 0.3
}

# record NAME SECONDS args...: runs "ottercap record --out $TMP/NAME args", writes "go", waits
# SECONDS and writes "stop". Events in $TMP/NAME.out, status in $RC. With SECONDS "-" the caller
# drives the run through $CONTROL (a file descriptor) and collects it with finish_record.
# RUN_ENV (NAME=VALUE words) is the run's own environment, set by env for ottercap alone.
RUN_ENV=()
record() {
  local name=$1 seconds=$2
  shift 2
  mkfifo "$TMP/$name.in"
  env "${RUN_ENV[@]}" "$BIN" record --out "$TMP/$name" "$@" <"$TMP/$name.in" \
    >"$TMP/$name.out" 2>"$TMP/$name.err" &
  RUN_PID=$!
  exec {CONTROL}>"$TMP/$name.in"
  [[ $seconds == - ]] && return
  wait_for "$name" prepared
  echo go >&$CONTROL 2>/dev/null
  sleep "$seconds"
  echo stop >&$CONTROL 2>/dev/null
  finish_record
}
finish_record() {
  wait "$RUN_PID"
  RC=$?
  exec {CONTROL}>&-
}
# wait_for NAME EVENT: until the run has written EVENT (at most 10 s).
wait_for() {
  for _ in $(seq 200); do
    grep -q "\"event\":\"$2\"" "$TMP/$1.out" && return 0
    sleep 0.05
  done
  return 1
}

# check NAME STATUS EXPR: exit status, nothing on standard error, and the events expression.
check() {
  local name=$1 status=$2 expr=$3
  if [[ $RC -ne $status ]]; then
    bad "$name" "exit status $RC, expected $status: $(head -c 400 "$TMP/$name.out")"
    return 1
  fi
  if [[ -s $TMP/$name.err ]]; then
    bad "$name" "wrote to standard error: $(head -c 200 "$TMP/$name.err")"
    return 1
  fi
  if $CHECK expect "$TMP/$name.out" "$expr"; then ok "$name"; else bad "$name"; return 1; fi
}
probe() {
  if $CHECK probe "$TMP/$1/video.mp4" "$TMP/$1.out"; then ok "$1 video"; else bad "$1 video"; fi
}
colour() {
  local what=$1
  shift
  if $CHECK colour "$@"; then ok "$what"; else bad "$what"; fi
}
