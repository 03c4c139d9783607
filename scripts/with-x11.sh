#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) with a window manager (openbox), so that window
# frames, activation and focus behave as on a desktop. Usage: scripts/with-x11.sh COMMAND...
set -euo pipefail

runtime=$(mktemp -d /tmp/adc-x11.XXXXXX)
chmod 700 "$runtime"
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "with-x11: no free display number" >&2; exit 1; }

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -dpi 96 >"$runtime/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

export DISPLAY="$display" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
xdpyinfo >/dev/null 2>&1 || { echo "with-x11: Xvfb did not start" >&2; cat "$runtime/xvfb.log" >&2; exit 1; }
openbox --sm-disable >"$runtime/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done

"$@"
