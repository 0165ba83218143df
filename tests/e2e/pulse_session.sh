# shellcheck shell=bash
# Sourced by the end-to-end scripts: a PulseAudio server of the test's own on a socket in
# $TMP/pulse, with the null sink "out" as the default output and a 440 Hz sine source "mic" as
# the default input. The caller provides TMP and the PIDS array, whose processes it stops when
# it ends.

# start_pulse_session: exports PULSE_SERVER once the server answers; status 1 when pulseaudio,
# pactl or parec is missing or the server did not start.
start_pulse_session() {
  local tool
  for tool in pulseaudio pactl parec; do command -v $tool >/dev/null || return 1; done
  PULSE_DIR=$TMP/pulse
  mkdir -p "$PULSE_DIR"
  export PULSE_SERVER=unix:$PULSE_DIR/native PULSE_RUNTIME_PATH=$PULSE_DIR
  HOME=$PULSE_DIR XDG_RUNTIME_DIR=$PULSE_DIR pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --use-pid-file=no \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$PULSE_DIR/native" \
    --load="module-null-sink sink_name=out rate=48000" \
    --load="module-sine-source source_name=mic rate=48000" >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink out >/dev/null 2>&1 && pactl set-default-source mic >/dev/null 2>&1 ||
    return 1
  # An idle null sink holds back its first reader; one reader kept open avoids that.
  parec -d out.monitor --latency-msec=20 >/dev/null 2>&1 &
  PIDS+=($!)
}
