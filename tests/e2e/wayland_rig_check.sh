#!/usr/bin/env bash
# Checks the headless Wayland rig (wayland_session.sh) without ottercap: a screen-cast client of
# the ScreenCast portal (CreateSession, SelectSources, Start, OpenPipeWireRemote) reads frames of
# the output from PipeWire with gst-launch, through the file descriptor the portal handed out.
# Prints what the portal offers and returns, and what PipeWire negotiated.
# Usage: wayland_rig_check.sh [PORTAL_WLR_CACHE_DIR]
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
[[ $# -ge 1 ]] && export PORTAL_WLR_DIR=$1
for tool in sway pipewire wireplumber gst-launch-1.0 ffplay pw-dump xprop; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 0
  fi
done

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

WIDTH=1280
HEIGHT=720
FRAMES=20
source "$HERE/wayland_session.sh"
# The one-time build of the portal is not part of the bring-up.
"$HERE/portal_wlr_build.sh" ${PORTAL_WLR_DIR:+"$PORTAL_WLR_DIR"} >/dev/null || exit 1
start=$(date +%s%N)
if ! start_wayland_session $WIDTH $HEIGHT; then
  echo "FAIL the Wayland session did not start"
  exit 1
fi
ms() { echo $((($(date +%s%N) - start) / 1000000)); }
echo "bring-up: $(ms) ms (user $WL_USER, $WAYLAND_DISPLAY, X $DISPLAY)"
start=$(date +%s%N)
if ! start_wayland_client; then
  echo "FAIL the animating client did not start"
  exit 1
fi
echo "client up: $(ms) ms"

# The portal client runs as the session's user, as ottercap will: the session bus takes no one
# else (root included).
cat >"$TMP/cast.py" <<'EOF'
import json, os, re, subprocess, sys, time
import dbus, dbus.mainloop.glib
from gi.repository import GLib

out_dir, frames = sys.argv[1], int(sys.argv[2])
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
desktop = bus.get_object('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop')
cast = dbus.Interface(desktop, 'org.freedesktop.portal.ScreenCast')
sender = bus.get_unique_name()[1:].replace('.', '_')
facts = {}
tokens = iter(range(1, 1000))


def plain(v):
    if isinstance(v, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(x) for x in v]
    if isinstance(v, dbus.Dictionary):
        return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, (dbus.String, dbus.ObjectPath)):
        return str(v)
    if isinstance(v, dbus.Boolean):
        return bool(v)
    return int(v)


def request(method, *args):
    """Calls a portal method that answers with a Request, subscribed before the call."""
    token = 'rig%d' % next(tokens)
    path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender, token)
    loop, answer = GLib.MainLoop(), {}

    def on_response(code, results):
        answer.update(code=int(code), results=plain(results))
        loop.quit()
    match = bus.add_signal_receiver(on_response, 'Response', 'org.freedesktop.portal.Request',
                                    'org.freedesktop.portal.Desktop', path)
    args[-1]['handle_token'] = token
    try:
        handle = method(*args)
    except dbus.DBusException as e:
        match.remove()
        return '%s: %s' % (e.get_dbus_name(), e.get_dbus_message()), None
    if str(handle) != path:
        raise SystemExit('request handle %s, expected %s' % (handle, path))
    GLib.timeout_add_seconds(10, loop.quit)
    loop.run()
    match.remove()
    return answer.get('code', 'timeout'), answer.get('results')


def session(name, select):
    """CreateSession, SelectSources, Start; returns the session handle and each answer."""
    code, res = request(cast.CreateSession, {'session_handle_token': name})
    facts[name + '_create'] = code
    handle = res['session_handle']
    facts[name + '_select'], _ = request(cast.SelectSources, handle, select)
    facts[name + '_start'], facts[name + '_started'] = None, None
    if facts[name + '_select'] == 0:
        facts[name + '_start'], facts[name + '_started'] = request(cast.Start, handle, '', {})
    return handle


def close(handle):
    """Closes a session; one the portal refused may be gone already."""
    try:
        dbus.Interface(bus.get_object('org.freedesktop.portal.Desktop', handle),
                       'org.freedesktop.portal.Session').Close()
    except dbus.DBusException:
        pass


props = desktop.GetAll('org.freedesktop.portal.ScreenCast',
                       dbus_interface='org.freedesktop.DBus.Properties')
facts['properties'] = plain(props)

first = session('first', {'types': dbus.UInt32(1), 'cursor_mode': dbus.UInt32(1),
                          'persist_mode': dbus.UInt32(2), 'multiple': False})
started = facts['first_started'] or {}
if facts['first_start'] == 0 and started.get('streams'):
    node = started['streams'][0][0]
    fd = cast.OpenPipeWireRemote(first, dbus.Dictionary({}, signature='sv')).take()
    raw = os.path.join(out_dir, 'frames.raw')
    gst = subprocess.Popen(
        ['gst-launch-1.0', '-v', 'pipewiresrc', 'fd=%d' % fd, 'path=%d' % node,
         'num-buffers=%d' % frames, '!', 'video/x-raw', '!', 'filesink', 'location=' + raw],
        pass_fds=[fd], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    os.close(fd)
    began = time.monotonic()
    # The node's negotiated format, read while the stream runs.
    while gst.poll() is None and time.monotonic() - began < 20:
        if os.path.exists(raw) and os.path.getsize(raw) > 0:
            dump = subprocess.run(['pw-dump', str(node)], capture_output=True, text=True).stdout
            for obj in json.loads(dump or '[]'):
                if obj.get('id') == node:
                    facts['node_props'] = obj['info']['props']
                    facts['node_format'] = obj['info']['params'].get('Format')
                    facts['node_enum_format'] = obj['info']['params'].get('EnumFormat')
            break
        time.sleep(0.02)
    try:
        log = gst.communicate(timeout=max(1, 30 - (time.monotonic() - began)))[0]
    except subprocess.TimeoutExpired:
        gst.kill()
        log = gst.communicate()[0] + '\n(timed out)'
    facts['gst_status'] = gst.returncode
    facts['gst_seconds'] = round(time.monotonic() - began, 2)
    caps = re.findall(r'pipewiresrc0.GstPad:src: caps = (.*)', log)
    facts['caps'] = caps[-1] if caps else log[-600:]
close(first)

# A second session with the token of the first: the portal must pick the same output again.
session('again', {'types': dbus.UInt32(1), 'cursor_mode': dbus.UInt32(2),
                  'persist_mode': dbus.UInt32(2), 'multiple': False,
                  'restore_token': started.get('restore_token', '')})
# Metadata cursors (4) and windows (2) are what this portal does not list: the first is refused,
# the second is not (and casts the output).
close(session('metadata_cursor', {'types': dbus.UInt32(1), 'cursor_mode': dbus.UInt32(4)}))
close(session('window', {'types': dbus.UInt32(2)}))
print(json.dumps(facts))
EOF
chmod a+r "$TMP/cast.py"
mkdir "$TMP/cast" && chown "$WL_USER" "$TMP/cast"
if ! as_wl_user timeout 120 $PY "$TMP/cast.py" "$TMP/cast" $FRAMES >"$TMP/facts.json" \
  2>"$TMP/cast.err"; then
  bad "portal client" "$(tail -n 5 "$TMP/cast.err")"
fi

# expect NAME EXPR: EXPR over the facts (f), the frames (frames: bytes of each) and W, H.
expect() {
  local name=$1 why
  if why=$($PY - "$TMP/facts.json" "$TMP/cast/frames.raw" $WIDTH $HEIGHT "$2" <<'EOF' 2>&1
import json, os, sys
f = json.load(open(sys.argv[1]))
W, H = int(sys.argv[3]), int(sys.argv[4])
size = W * H * 4
data = open(sys.argv[2], 'rb').read() if os.path.exists(sys.argv[2]) else b''
frames = [data[i:i + size] for i in range(0, len(data) - size + 1, size)]
if not eval(sys.argv[5]):
    raise SystemExit('not true: ' + sys.argv[5])
EOF
  ); then ok "$name"; else bad "$name" "$why"; fi
}

if [[ -s $TMP/facts.json ]]; then
  $PY - "$TMP/facts.json" <<'EOF'
import json, sys
f = json.load(open(sys.argv[1]))
print('ScreenCast properties:', f['properties'])
for k in ('first', 'again', 'metadata_cursor', 'window'):
    print('%s: CreateSession %s, SelectSources %s, Start %s %s' % (
        k, f[k + '_create'], f[k + '_select'], f[k + '_start'], f[k + '_started']))
print('caps:', f.get('caps'))
print('node format:', json.dumps(f.get('node_format')))
print('node offers:', json.dumps(f.get('node_enum_format')))
print('node:', {k: v for k, v in (f.get('node_props') or {}).items()
                if k.startswith(('media.', 'node.'))})
print('gst: status %s, %s s' % (f.get('gst_status'), f.get('gst_seconds')))
EOF
  expect "portal offers monitors" \
    "f['properties']['AvailableSourceTypes'] & 1 and f['properties']['version'] >= 4"
  expect "session started" "f['first_create'] == f['first_select'] == f['first_start'] == 0"
  expect "one stream of the whole output" \
    "([(s[1]['position'], s[1]['size']) for s in f['first_started']['streams']]
      == [([0, 0], [W, H])])"
  expect "restore token" "len(f['first_started'].get('restore_token', '')) > 0"
  expect "PipeWire negotiated the output size" \
    "f['gst_status'] == 0 and 'width=(int)%d, height=(int)%d' % (W, H) in f['caps']"
  expect "frames read" "len(frames) == $FRAMES and len(data) == $FRAMES * size"
  # testsrc2 moves every frame; a still or empty picture means the cast shows no live output
  expect "frames change and show a picture" \
    "len(set(frames)) >= $FRAMES // 2 and all(len(set(fr[::4 * 97])) > 8 for fr in frames)"
  # With chooser_type=none any session gets HEADLESS-1: what shows the token worked is the
  # output it stands for reaching the back end.
  expect "restore token restores" \
    "(f['again_start'] == 0 and [s[1]['size'] for s in f['again_started']['streams']] == [[W, H]]
     and 'restore_data.output_name: HEADLESS-1'
         in open('$WL_LOG/xdg-desktop-portal-wlr.log').read())"
  expect "metadata cursor refused" "'InvalidArgument' in str(f['metadata_cursor_select'])"
fi

# XWayland starts on the first X client.
start=$(date +%s%N)
if as_wl_user timeout 10 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1; then
  ok "XWayland answers on $DISPLAY ($(ms) ms)"
else
  bad "XWayland answers on $DISPLAY"
fi

# What a process of another user reaches: the PipeWire and Wayland sockets are open to root;
# the session bus and XWayland (local user access only) are not.
reaches() {
  local what=$1
  shift
  if timeout 5 "$@" >/dev/null 2>&1; then
    echo "root: reaches $what"
  else
    echo "root: refused by $what"
  fi
}
if [[ $(id -u) -eq 0 ]]; then
  reaches "the session bus" gdbus call --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId
  reaches Wayland weston-info
  reaches PipeWire pw-cli info 0
  reaches XWayland xprop -root
fi

echo "wayland rig: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
