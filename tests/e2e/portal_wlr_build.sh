#!/usr/bin/env bash
# Builds Debian's own xdg-desktop-portal-wlr from its source package, with one change, for the
# headless Wayland rig (tests/e2e/wayland_session.sh). Prints the path of the binary.
# Usage: portal_wlr_build.sh [CACHE_DIR]   (default: build/portal-wlr beside this tree)
#
# Why a rebuild: the packaged portal refuses to cast when the compositor offers no DMA-BUF
# format, which is always the case with sway's pixman renderer on a machine without a GPU. The
# shm path it falls back to works without one, so the refusal is all that stands in the way.
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${1:-$HERE/../../build/portal-wlr}
mkdir -p "$CACHE" || exit 1
CACHE=$(cd "$CACHE" && pwd)
BIN=$CACHE/build/xdg-desktop-portal-wlr

if [[ -x $BIN ]]; then
  echo "$BIN"
  exit 0
fi
# Two end-to-end scripts may start at once: the second waits and takes the first one's build.
exec 9>"$CACHE/.lock"
flock 9
if [[ -x $BIN ]]; then
  echo "$BIN"
  exit 0
fi
for tool in apt-get dpkg-source patch meson ninja; do
  if ! command -v $tool >/dev/null; then
    echo "$tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

# apt-get source needs a deb-src entry. Where there is none, one is derived from the Debian
# entries already configured for this release (same mirrors, suites, components and keys).
if ! apt-get indextargets --format '$(IDENTIFIER)' | grep -qx Sources; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  added=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -e $f ]] || continue
    added+=$(awk -v code="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*deb/ && $0 ~ ("Suites:[^\n]*" code) && $0 !~ /Enabled: *no/ {
        sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f")
    added+=$'\n\n'
  done
  lines=""
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -e $f ]] || continue
    lines+=$(awk -v code="$codename" '$1 == "deb" && $0 ~ (" " code "[- ]") {
      $1 = "deb-src"; print }' "$f")
    lines+=$'\n'
  done
  if [[ -n ${added//[$'\n']/} ]]; then
    printf '%s' "$added" | $SUDO tee /etc/apt/sources.list.d/ottercap-deb-src.sources >/dev/null
  fi
  if [[ -n ${lines//[$'\n']/} ]]; then
    printf '%s' "$lines" | $SUDO tee /etc/apt/sources.list.d/ottercap-deb-src.list >/dev/null
  fi
  if [[ -z ${added//[$'\n']/}${lines//[$'\n']/} ]]; then
    echo "no Debian entry for $codename in the apt sources to derive a deb-src entry from" >&2
    exit 1
  fi
  $SUDO apt-get update -q >&2 || exit 1
fi

SRC=$(mktemp -d)
trap 'rm -rf "$SRC"' EXIT
(cd "$SRC" && apt-get source -q xdg-desktop-portal-wlr >&2) || {
  echo "apt-get source xdg-desktop-portal-wlr failed" >&2
  exit 1
}
TREE=$(find "$SRC" -mindepth 1 -maxdepth 1 -type d -name 'xdg-desktop-portal-wlr-*' | head -n1)
[[ -n $TREE ]] || { echo "the source package did not unpack" >&2; exit 1; }

# start_screencast gives up ("unable to receive a valid format from wlr_screencopy") when the
# compositor speaks screencopy v3 but announces no DMA-BUF buffer for the frame, which sway
# never does on a shm-only allocator. Without that clause it still refuses when there is no
# shm format either, and the stream negotiates shm buffers since there are no modifiers.
CAST=$TREE/src/screencast/screencast.c
patch -d "$TREE" -p1 --no-backup-if-mismatch >&2 <<'EOF_PATCH' || {
--- a/src/screencast/screencast.c
+++ b/src/screencast/screencast.c
@@ -196,9 +196,7 @@
 	wl_display_dispatch(cast->ctx->state->wl_display);
 	wl_display_roundtrip(cast->ctx->state->wl_display);
 
-	if (cast->screencopy_frame_info[WL_SHM].format == DRM_FORMAT_INVALID ||
-			(cast->ctx->state->screencast_version >= 3 &&
-			 cast->screencopy_frame_info[DMABUF].format == DRM_FORMAT_INVALID)) {
+	if (cast->screencopy_frame_info[WL_SHM].format == DRM_FORMAT_INVALID) {
 		logprint(INFO, "wlroots: unable to receive a valid format from wlr_screencopy");
 		return -1;
 	}
EOF_PATCH
  echo "could not patch $CAST; look at its start_screencast again" >&2
  exit 1
}

# man pages need scdoc; the rig needs none.
meson setup "$CACHE/build.tmp" "$TREE" --buildtype=release -Dman-pages=disabled >&2 \
  && ninja -C "$CACHE/build.tmp" >&2 || {
  echo "building xdg-desktop-portal-wlr failed" >&2
  rm -rf "$CACHE/build.tmp"
  exit 1
}
# only the binary is used from here on (meson would want the build folder where it was set up)
rm -rf "$CACHE/build"
mv "$CACHE/build.tmp" "$CACHE/build" && echo "$BIN"
