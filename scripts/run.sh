#!/usr/bin/env bash
# Builds adcreader (installing what is missing) and starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DADC_BUILD_TESTS=OFF >/dev/null
cmake --build build-run --target adcreader
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: set DISPLAY (X11) or WAYLAND_DISPLAY to show the window." >&2
fi
exec build-run/adcreader/adcreader
