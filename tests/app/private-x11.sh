#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, the display number chosen by the server
# itself) with the openbox window manager and a private D-Bus session, so that tests which
# activate windows, move the focus and type never meet another test's windows, however many
# run at once. Usage: tests/app/private-x11.sh COMMAND...
set -euo pipefail

runtime=$(mktemp -d /tmp/adc-app-x11.XXXXXX)
chmod 700 "$runtime"
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp -dpi 96 >"$runtime/xvfb.log" 2>&1 &
xvfb=$!
number=""
for _ in $(seq 200); do
  read -r -t 0.05 -u "$fd" number && break || true
  kill -0 "$xvfb" 2>/dev/null || break
done
[ -n "$number" ] || { echo "private-x11: Xvfb did not start" >&2; cat "$runtime/xvfb.log" >&2; exit 1; }

export DISPLAY=":$number" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb
openbox --sm-disable >"$runtime/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
dbus-run-session -- "$@"
