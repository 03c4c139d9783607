#!/usr/bin/env bash
# Installs the Debian packages that building, running or testing needs, skipping those that
# are already there. Usage: scripts/install-deps.sh run|test
set -euo pipefail

build_pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libxcb1-dev
  libmosquitto-dev libssl-dev libcurl4-openssl-dev libqcustomplot-dev qt6-svg-dev)
run_pkgs=(fonts-dejavu-core)
test_pkgs=(libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev clang-tidy-14 clang-format-14
  xvfb xauth openbox x11-utils xdotool dbus dbus-x11 at-spi2-core python3-pyatspi
  python3 python3-debian desktop-file-utils appstream dpkg-dev file locales
  socat mosquitto mosquitto-clients rabbitmq-server python3-paho-mqtt influxdb curl
  systemd lintian openssl jq miller x11-apps libxtst-dev
  g++-arm-linux-gnueabihf g++-i686-linux-gnu qemu-user)

case "${1:-}" in
  run) wanted=("${build_pkgs[@]}" "${run_pkgs[@]}") ;;
  test) wanted=("${build_pkgs[@]}" "${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
