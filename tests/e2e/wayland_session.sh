# Sourced by the end-to-end scripts: a headless Wayland desktop of the test's own, the way a
# screen recorder meets one: sway (headless, pixman, XWayland on), PipeWire with WirePlumber, and
# xdg-desktop-portal with the wlr back end, all on a private session bus. Everything runs as an
# unprivileged user (sway and the portal expect a user session; as root the script makes a system
# user for it) with its own runtime, home and config folders under TMP. The caller provides TMP
# (a scratch folder) and the PIDS array, whose processes it stops when it ends.
#
# After start_wayland_session: WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS,
# DISPLAY (XWayland), XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, SWAYSOCK and WL_USER are exported;
# as_wl_user CMD... runs a command as that user in that session; wl_spawn CMD... does so in the
# background, adds it to PIDS and sets WL_PID; start_wayland_client starts an animating client
# and makes it fullscreen. WL_LOG holds each server's log. WL_PORTAL_PID is xdg-desktop-portal's
# process; with WL_PORTAL=none the session has no portal at all (org.freedesktop.portal.Desktop
# stays free for a stand-in of the test's own, and WL_PORTAL_PID is empty).

WL_USER_NAME=${WL_USER_NAME:-otterwl}
WL_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# wl_env: the session's environment, for env. The display variables only once known: sway takes
# an empty SWAYSOCK for the path of its socket. The system's PATH: root's may name folders (or
# shims) the user cannot use.
wl_env() {
  WL_ENV=(PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME="$WL_HOME"
    XDG_CONFIG_HOME="$WL_HOME/.config" XDG_DATA_HOME="$WL_HOME/.local/share"
    XDG_CACHE_HOME="$WL_HOME/.cache" XDG_STATE_HOME="$WL_HOME/.local/state"
    XDG_RUNTIME_DIR="$WL_RUN" DBUS_SESSION_BUS_ADDRESS="unix:path=$WL_RUN/bus"
    XDG_CURRENT_DESKTOP=sway XDG_SESSION_DESKTOP=sway XDG_SESSION_TYPE=wayland)
  local v
  for v in WAYLAND_DISPLAY DISPLAY SWAYSOCK; do
    [[ -n ${!v:-} ]] && WL_ENV+=("$v=${!v}")
  done
}

# as_wl_user CMD...: runs CMD as the session's user with the session's environment.
as_wl_user() {
  wl_env
  env -u WAYLAND_DISPLAY -u DISPLAY -u SWAYSOCK "${WL_ENV[@]}" "${WL_AS[@]}" "$@"
}

# wl_spawn CMD...: as_wl_user in the background, output in $WL_LOG/NAME.log (NAME the command's
# base name). env and setpriv exec the command, so WL_PID is the command's own process.
wl_spawn() {
  wl_env
  env -u WAYLAND_DISPLAY -u DISPLAY -u SWAYSOCK "${WL_ENV[@]}" "${WL_AS[@]}" "$@" </dev/null \
    >>"$WL_LOG/$(basename "$1").log" 2>&1 &
  WL_PID=$!
  PIDS+=("$WL_PID")
}

# wl_wait TENTHS WHAT CMD...: polls CMD every 20 ms for at most TENTHS tenths of a second;
# status 1 with a message naming WHAT when it never succeeded.
wl_wait() {
  local tenths=$1 what=$2 i
  shift 2
  for ((i = 0; i < tenths * 5; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.02
  done
  echo "wayland session: $what did not come up" >&2
  return 1
}

# wl_fail NAME...: the tail of each server's log, for the message of a failed start.
wl_fail() {
  local name
  for name in "$@"; do
    [[ -s $WL_LOG/$name.log ]] || continue
    echo "--- $name.log" >&2
    tail -n 15 "$WL_LOG/$name.log" >&2
  done
  return 1
}

wl_alive() { kill -0 "$1" 2>/dev/null; }

# start_wayland_session WIDTH HEIGHT: status 1 (and a message) when a part did not come up.
start_wayland_session() {
  local width=$1 height=$2 portal_wlr="" portal=${WL_PORTAL:-wlr}
  WL_WIDTH=$width
  WL_HEIGHT=$height
  WL_PORTAL_PID=""
  if [[ $portal != none ]]; then
    portal_wlr=$("$WL_HERE/portal_wlr_build.sh" ${PORTAL_WLR_DIR:+"$PORTAL_WLR_DIR"}) || {
      echo "wayland session: could not build the wlr portal" >&2
      return 1
    }
  fi
  for tool in sway swaymsg pipewire wireplumber pw-cli dbus-daemon gdbus setpriv; do
    command -v $tool >/dev/null || {
      echo "wayland session: $tool is not installed (scripts/install-deps.sh installs it)" >&2
      return 1
    }
  done
  [[ $portal == none || -x /usr/libexec/xdg-desktop-portal ]] || {
    echo "wayland session: xdg-desktop-portal is not installed" >&2
    return 1
  }

  local wl=$TMP/wayland
  WL_HOME=$wl/home
  WL_RUN=$wl/run
  WL_LOG=$wl/log
  mkdir -p "$WL_HOME/.config/xdg-desktop-portal-wlr" "$WL_HOME/.local/share" "$WL_HOME/.cache" \
    "$WL_HOME/.local/state" "$WL_RUN" "$WL_LOG" "$wl/etc" || return 1
  chmod 700 "$WL_RUN"
  if [[ $(id -u) -eq 0 ]]; then
    if ! id -u "$WL_USER_NAME" >/dev/null 2>&1; then
      useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$WL_USER_NAME" || return 1
    fi
    WL_USER=$WL_USER_NAME
    WL_AS=(setpriv --reuid="$WL_USER" --regid="$WL_USER" --init-groups --)
    # the user has to reach its folders: TMP stays unlistable, only passable
    chmod a+x "$TMP"
    chown -R "$WL_USER:$WL_USER" "$wl"
  else
    WL_USER=$(id -un)
    WL_AS=()
  fi
  # The caller's own session, if any, must not leak in.
  unset WAYLAND_DISPLAY DISPLAY SWAYSOCK

  # A session bus with no service folders: nothing is started behind the rig's back, so every
  # process of the session is one of PIDS. Policy as in Debian's session.conf.
  cat >"$wl/etc/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$WL_RUN/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  # The config's exec runs with sway's environment, the one place that tells which X display
  # XWayland (started on first use) listens on. No swaybg: it would be sway's child, not one of
  # PIDS.
  cat >"$wl/etc/say-env.sh" <<EOF
env | grep -E '^(WAYLAND_DISPLAY|DISPLAY|SWAYSOCK)=' >"$WL_RUN/sway.env.tmp"
mv "$WL_RUN/sway.env.tmp" "$WL_RUN/sway.env"
EOF
  cat >"$wl/etc/sway.conf" <<EOF
output HEADLESS-1 resolution ${width}x${height} position 0 0
swaybg_command -
xwayland enable
default_border none
default_floating_border none
exec sh $wl/etc/say-env.sh
EOF
  cat >"$WL_HOME/.config/xdg-desktop-portal-wlr/config" <<EOF
[screencast]
output_name=HEADLESS-1
chooser_type=none
EOF
  chmod a+r "$wl/etc"/*
  [[ $(id -u) -eq 0 ]] && chown -R "$WL_USER:$WL_USER" "$WL_HOME"

  wl_spawn dbus-daemon --nofork --nosyslog --config-file="$wl/etc/bus.conf"
  local bus=$WL_PID
  wl_wait 50 "the session bus" test -S "$WL_RUN/bus" || { wl_fail dbus-daemon; return 1; }
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    wl_spawn sway --config "$wl/etc/sway.conf"
  local sway=$WL_PID
  # PipeWire needs no display, so it starts alongside sway; but after the bus, where its portal
  # module watches for xdg-desktop-portal to tell the portal's own connection from others.
  wl_spawn pipewire
  local pw=$WL_PID
  # Where xdg-desktop-portal keeps what a restore token stands for (and WirePlumber asks for
  # camera permissions); a desktop starts it on demand.
  wl_spawn /usr/libexec/xdg-permission-store
  local store=$WL_PID
  wl_wait 50 "PipeWire" test -S "$WL_RUN/pipewire-0" || { wl_fail pipewire; return 1; }
  wl_spawn wireplumber
  local wp=$WL_PID
  wl_wait 100 "sway" test -s "$WL_RUN/sway.env" || { wl_fail sway; return 1; }
  WAYLAND_DISPLAY=$(sed -n 's/^WAYLAND_DISPLAY=//p' "$WL_RUN/sway.env")
  DISPLAY=$(sed -n 's/^DISPLAY=//p' "$WL_RUN/sway.env")
  SWAYSOCK=$(sed -n 's/^SWAYSOCK=//p' "$WL_RUN/sway.env")
  export WAYLAND_DISPLAY DISPLAY SWAYSOCK
  export XDG_RUNTIME_DIR=$WL_RUN DBUS_SESSION_BUS_ADDRESS=unix:path=$WL_RUN/bus
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway WL_USER
  if [[ -z $WAYLAND_DISPLAY || -z $DISPLAY || ! -S $SWAYSOCK ]]; then
    echo "wayland session: sway did not say its displays ($(cat "$WL_RUN/sway.env"))" >&2
    return 1
  fi
  if ! as_wl_user swaymsg -t get_outputs -r | grep -q "\"width\": $width,"; then
    echo "wayland session: HEADLESS-1 is not ${width}x${height}" >&2
    as_wl_user swaymsg -t get_outputs >&2
    return 1
  fi

  # The wlr portal talks to sway and PipeWire when it starts; xdg-desktop-portal looks for its
  # back ends once, when it starts. Version 1.16 has no portals.conf: it takes the back end whose
  # portals/*.portal file names XDG_CURRENT_DESKTOP (sway) in UseIn, and wlr.portal does.
  local xdpw="" xdp=""
  if [[ $portal != none ]]; then
    wl_spawn "$portal_wlr" -l "${WL_PORTAL_LOG:-INFO}"
    xdpw=$WL_PID
    wl_wait 50 "the wlr portal" as_wl_user gdbus wait --session --timeout 1 \
      org.freedesktop.impl.portal.desktop.wlr || { wl_fail xdg-desktop-portal-wlr; return 1; }
    wl_wait 50 "the permission store" as_wl_user gdbus wait --session --timeout 1 \
      org.freedesktop.impl.portal.PermissionStore || { wl_fail xdg-permission-store; return 1; }
    wl_spawn /usr/libexec/xdg-desktop-portal
    xdp=$WL_PID
    WL_PORTAL_PID=$xdp
    wl_wait 50 "xdg-desktop-portal" as_wl_user gdbus wait --session --timeout 1 \
      org.freedesktop.portal.Desktop || { wl_fail xdg-desktop-portal; return 1; }
  fi
  # WirePlumber links the portal's stream to its readers; its "default" metadata says its
  # policy scripts have run.
  wl_wait 100 "WirePlumber" wl_wireplumber_ready || { wl_fail wireplumber; return 1; }

  local pid
  for pid in $bus $pw $store $wp $sway $xdpw $xdp; do
    if ! wl_alive "$pid"; then
      echo "wayland session: process $pid ($(ls "$WL_LOG")) ended early" >&2
      wl_fail dbus-daemon pipewire xdg-permission-store wireplumber sway xdg-desktop-portal-wlr \
        xdg-desktop-portal
      return 1
    fi
  done
  return 0
}

wl_wireplumber_ready() {
  as_wl_user pw-cli ls Metadata | grep -q 'metadata.name = "default"'
}

# start_wayland_client [CMD...]: an animating client, made fullscreen on HEADLESS-1. Without CMD,
# ffplay's testsrc2 pattern at the output's size and 30 fps, a native Wayland client that
# changes the whole output every frame (weston-simple-shm aborts at once here: sway's pixman
# renderer holds both of its buffers). Sets WL_CLIENT_PID; status 1 when sway never showed it.
start_wayland_client() {
  if [[ $# -eq 0 ]]; then
    set -- ffplay -hide_banner -loglevel warning -nostats -an -fs -f lavfi \
      -i "testsrc2=size=${WL_WIDTH}x${WL_HEIGHT}:rate=30"
  fi
  SDL_VIDEODRIVER=wayland wl_spawn "$@"
  WL_CLIENT_PID=$WL_PID
  wl_wait 100 "the client $1" wl_has_view "$WL_CLIENT_PID" || {
    wl_fail "$(basename "$1")"
    return 1
  }
  as_wl_user swaymsg "[pid=$WL_CLIENT_PID] fullscreen enable" >/dev/null || return 1
  wl_wait 20 "fullscreen $1" wl_has_view "$WL_CLIENT_PID" fullscreen
}

# wl_has_view PID [fullscreen]: sway's tree holds a mapped view of PID (fullscreen).
wl_has_view() {
  as_wl_user swaymsg -t get_tree -r | /usr/bin/python3 -c '
import json, sys
pid, full = int(sys.argv[1]), len(sys.argv) > 2
def views(node):
    yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from views(child)
sys.exit(not any(v.get("pid") == pid and v.get("visible") and
                 (not full or v.get("fullscreen_mode") == 1) for v in views(json.load(sys.stdin))))
' "$@"
}
