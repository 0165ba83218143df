#!/usr/bin/env bash
# Checks the stand-in portal's scripted cursor metadata without ottercap, so that a fault in it
# is not taken for one of the recorder's: on a Wayland session of its own (wayland_session.sh,
# no real portal), fake_screencast_portal.py serves pipewire_video_source streams, a portal
# client asks for them as ottercap does, and pipewire_cursor_probe reads every buffer. The
# buffers are compared with the steps the source says it applied (check_cursor_meta.py) for
# tests/fixtures/cursor_tour.txt: cursor mode 4 (metadata), mode 2 (no metadata), a reader that
# does not take the metadata, a desktop without metadata mode, and scripts the source refuses.
# Usage: pipewire_cursor_source_check.sh PATH_TO_PIPEWIRE_VIDEO_SOURCE PATH_TO_PIPEWIRE_CURSOR_PROBE
set -u

if [[ $# -ne 2 || ! -x $1 || ! -x $2 ]]; then
  echo "usage: $0 PATH_TO_PIPEWIRE_VIDEO_SOURCE PATH_TO_PIPEWIRE_CURSOR_PROBE" >&2
  exit 2
fi
SOURCE=$(realpath "$1")
PROBE=$(realpath "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
for tool in sway pipewire wireplumber pw-dump; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 0
  fi
done
if ! $PY -c 'import dbus, gi' 2>/dev/null; then
  echo "SKIP: python3-dbus or python3-gi is not installed"
  exit 0
fi

TMP=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok   $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

# --- scripts the source refuses, before it makes a stream ----------------------------------------
printf 'at 0.5 move 1 2\n' >"$TMP/good.txt"
while IFS='|' read -r name script why; do
  printf '%b' "$script" >"$TMP/$name.txt"
  out=$("$SOURCE" --name refused --size 64x64 --cursor-script "$TMP/$name.txt" 2>&1 </dev/null)
  status=$?
  if [[ $status -eq 2 && $out == *"$name.txt$why"* ]]; then
    ok "script refused: $name"
  else
    bad "script refused: $name" "status $status: $out"
  fi
done <<'EOF'
unknown_shape|at 0.5 move 1 2\nat 1 shape no_such_cursor_name|:2: no cursor "no_such_cursor_name"
no_time|move 1 2|:1: expected "at SECONDS STEP"
negative_time|at -1 hide|:1: expected "at SECONDS STEP"
missing_number|at 1 move 1|:1: unknown step
not_a_number|at 1 move 1 x|:1: unknown step
unknown_step|\n# a comment\nat 1 jump 3 4|:3: unknown step
EOF
out=$("$SOURCE" --name refused --size 64x64 --cursor-script "$TMP/absent.txt" 2>&1 </dev/null)
[[ $? -eq 2 && $out == *"absent.txt: cannot read it"* ]] && ok "script refused: absent file" ||
  bad "script refused: absent file" "$out"

# --- the session ---------------------------------------------------------------------------------
source "$HERE/wayland_session.sh"
if ! WL_PORTAL=none start_wayland_session 640 360; then
  echo "FAIL the Wayland session did not start"
  exit 1
fi
for program in "$SOURCE" "$PROBE"; do
  if ! as_wl_user test -x "$program"; then
    echo "FAIL $WL_USER cannot run $program (a folder on its path is closed to other users)"
    exit 1
  fi
done
WORK=$TMP/work
mkdir -p "$WORK" && chown "$WL_USER" "$WORK"
cp "$HERE/fake_screencast_portal.py" "$HERE/../fixtures/cursor_tour.txt" "$WORK/"
chmod a+r "$WORK"/*

# The portal client: AvailableCursorModes, then CreateSession, SelectSources with MODE, Start,
# and the probe on the stream's node for SECONDS; prints what the portal answered as JSON.
cat >"$WORK/client.py" <<'EOF'
import json, subprocess, sys
import dbus, dbus.mainloop.glib
from gi.repository import GLib

mode, probe, seconds, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
desktop = bus.get_object('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop')
cast = dbus.Interface(desktop, 'org.freedesktop.portal.ScreenCast')
sender = bus.get_unique_name()[1:].replace('.', '_')
facts = {'modes': int(desktop.Get('org.freedesktop.portal.ScreenCast', 'AvailableCursorModes',
                                  dbus_interface='org.freedesktop.DBus.Properties'))}
serial = [0]


def request(method, *args):
    serial[0] += 1
    token = 'probe%d' % serial[0]
    args[-1]['handle_token'] = token
    path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender, token)
    answer, loop = {}, GLib.MainLoop()

    def response(code, results):
        answer.update(code=int(code), results=results)
        loop.quit()
    match = bus.add_signal_receiver(response, 'Response', 'org.freedesktop.portal.Request',
                                    path=path)
    method(*args)
    GLib.timeout_add_seconds(10, loop.quit)
    loop.run()
    match.remove()
    return answer.get('code', 'timeout'), answer.get('results') or {}


_, created = request(cast.CreateSession, {'session_handle_token': 'probe'})
session = created['session_handle']
try:
    facts['select'], _ = request(cast.SelectSources, session,
                                 {'types': dbus.UInt32(1), 'cursor_mode': dbus.UInt32(mode)})
except dbus.DBusException as error:
    facts['select'] = error.get_dbus_name()
if facts['select'] == 0:
    facts['start'], started = request(cast.Start, session, '', {})
    if started.get('streams'):
        node = int(started['streams'][0][0])
        with open(out, 'w') as f:
            facts['probe'] = subprocess.run([probe, '--target', str(node), '--seconds', seconds],
                                            stdout=f).returncode
print(json.dumps(facts))
EOF
chmod a+r "$WORK/client.py"

FAKE_PID=""
fake() {
  wl_spawn $PY "$WORK/fake_screencast_portal.py" --log "$WORK/$1.log" --source "$SOURCE" \
    --size 320x240 --fps 10 "${@:2}"
  FAKE_PID=$WL_PID
  wl_wait 100 "the stand-in portal" as_wl_user gdbus wait --session --timeout 1 \
    org.freedesktop.portal.Desktop || wl_fail python3
}
name_free() {
  ! as_wl_user gdbus call --session --timeout 2 --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
    org.freedesktop.portal.Desktop | grep -q true
}
unfake() {
  kill "$FAKE_PID" 2>/dev/null
  wait "$FAKE_PID" 2>/dev/null
  wl_wait 50 "the stand-in's name released" name_free
}
# client NAME MODE SECONDS: the client's facts in $WORK/NAME.json, the probe's lines in
# $WORK/NAME.probe, the lines the source printed (from the stand-in's log NAME.log) in
# $WORK/NAME.source.
client() {
  as_wl_user timeout 60 $PY "$WORK/client.py" "$2" "$PROBE" "$3" "$WORK/$1.probe" \
    >"$WORK/$1.json" 2>"$WORK/$1.err"
  $PY -c '
import json, sys
for line in open(sys.argv[1]):
    record = json.loads(line)
    if "source" in record:
        print(record["line"])' "$WORK/$1.log" >"$WORK/$1.source"
}
# fact NAME EXPR: EXPR over the client's facts (f).
fact() {
  $PY -c 'import json, sys; f = json.load(open(sys.argv[1])); sys.exit(not eval(sys.argv[2]))' \
    "$WORK/$1.json" "$2" 2>/dev/null
}
# judged NAME MODE: check_cursor_meta.py over the run's source lines and probe lines.
judged() {
  local why
  if why=$($PY "$HERE/check_cursor_meta.py" "$WORK/$1.source" "$WORK/$1.probe" "$2"); then
    ok "$1: $why"
  else
    bad "$1" "$why"
  fi
}

# Cursor mode 4 with a script: the pointer's tour arrives as the script made it.
fake metadata --cursor-script "$WORK/cursor_tour.txt"
client metadata 4 5.5
if fact metadata "f['modes'] == 7 and f['select'] == 0 and f.get('probe') == 0"; then
  judged metadata metadata
else
  bad metadata "$(cat "$WORK/metadata.json" "$WORK/metadata.err")"
fi
unfake
# Cursor mode 2 from a stand-in with a script: no metadata, pictures only.
fake embedded --cursor-script "$WORK/cursor_tour.txt"
client embedded 2 1.5
if fact embedded "f['select'] == 0 and f.get('probe') == 0"; then
  judged embedded plain
else
  bad embedded "$(cat "$WORK/embedded.json" "$WORK/embedded.err")"
fi
unfake

# A desktop without metadata mode, as the wlr portal is.
fake no_metadata --no-cursor-metadata
client no_metadata 4 1
fact no_metadata "f['modes'] == 3 and f['select'] == 'org.freedesktop.portal.Error.InvalidArgument'" &&
  ok "no metadata mode: modes 3, mode 4 refused" ||
  bad "no metadata mode" "$(cat "$WORK/no_metadata.json" "$WORK/no_metadata.err")"
unfake

# A reader that does not take the metadata: the script still runs, nothing is sent for it.
wl_spawn "$SOURCE" --name cursor-refused --size 320x240 --fps 10 \
  --cursor-script "$WORK/cursor_tour.txt"
source_pid=$WL_PID
has_node() { as_wl_user pw-cli ls Node | grep -q "$1"; }
wl_wait 100 "the source's node" has_node cursor-refused
as_wl_user "$PROBE" --target cursor-refused --seconds 4.5 --no-cursor-meta >"$WORK/refused.probe"
kill "$source_pid"
wait "$source_pid" 2>/dev/null
cp "$WL_LOG/pipewire_video_source.log" "$WORK/refused.source"
judged refused refused

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
