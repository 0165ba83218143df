# Sourced by the end-to-end scripts: an X server of the test's own (Xvfb on a free display
# number, found with -displayfd) and openbox as its window manager. The caller provides TMP (a
# scratch folder) and the PIDS array, whose processes it stops when it ends.

# start_x_session WIDTH HEIGHT: exports DISPLAY once the window manager runs; status 1 when the
# server did not start.
start_x_session() {
  local width=$1 height=$2
  exec 5>"$TMP/displayfd"
  Xvfb -displayfd 5 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
  PIDS+=($!)
  exec 5>&-
  for _ in $(seq 100); do [[ -s $TMP/displayfd ]] && break; sleep 0.1; done
  [[ -s $TMP/displayfd ]] || return 1
  DISPLAY=:$(head -n1 "$TMP/displayfd")
  export DISPLAY
  openbox >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  sleep 0.5 # openbox takes over the screen a moment after it announces itself
}
