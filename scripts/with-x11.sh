#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, the display number chosen by the server),
# by default with the openbox window manager, so that window frames, activation and focus behave
# as on a desktop. Sets DISPLAY, QT_QPA_PLATFORM=xcb and a private XDG_RUNTIME_DIR.
#   scripts/with-x11.sh [--no-wm] [--dbus] COMMAND...
#     --no-wm  a bare server, without a window manager
#     --dbus   the command runs in a D-Bus session of its own (for the accessibility bus)
set -euo pipefail

window_manager=yes
dbus=no
while [ $# -gt 0 ]; do
  case "$1" in
    --no-wm) window_manager=no; shift ;;
    --dbus) dbus=yes; shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--no-wm] [--dbus] COMMAND..." >&2; exit 2; }

runtime=$(mktemp -d /tmp/adc-x11.XXXXXX)
chmod 700 "$runtime"
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

# Starts Xvfb and sets `number` to its display number, or leaves it empty (and no server
# running) when the server died or did not answer within 30 s. Two servers starting at the
# same moment can both claim one number, and the later one then gives up ("server already
# running"); a new attempt picks another number.
start_xvfb() {
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp -dpi 96 >"$runtime/xvfb.log" 2>&1 &
  xvfb=$!
  number=""
  for _ in $(seq 600); do
    read -r -t 0.05 -u "$fd" number && break || true
    kill -0 "$xvfb" 2>/dev/null || break
  done
  exec {fd}<&-
  if [ -z "$number" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=""
  fi
}
for attempt in 1 2 3 4 5; do
  start_xvfb
  [ -n "$number" ] && break
  sleep "0.$((RANDOM % 5 + 1))"
done
[ -n "$number" ] || { echo "with-x11: Xvfb did not start" >&2; cat "$runtime/xvfb.log" >&2; exit 1; }

export DISPLAY=":$number" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb
if [ "$window_manager" = yes ]; then
  openbox --sm-disable >"$runtime/openbox.log" 2>&1 &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
fi

if [ "$dbus" = yes ]; then
  dbus-run-session -- "$@"
else
  "$@"
fi
