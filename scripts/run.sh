#!/usr/bin/env bash
# Installs what is missing, builds every program, and starts zefo50, or the program named
# (zefo50 or zefo1000), on a virtual display if there is none.
set -euo pipefail
program=${1:-zefo50}
case $program in
  zefo50|zefo1000) ;;
  *) echo "usage: $0 [zefo50|zefo1000]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_packages "${RUN_PACKAGES[@]}"

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZEFO_BUILD_TESTS=OFF -DZEFO_BUILD_BENCHMARKS=OFF
# The live programs and the companions.
cmake --build build-release -j"$(nproc)"

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  displayfile=$(mktemp)
  Xvfb -displayfd 4 -screen 0 640x480x24 -nolisten tcp 4>"$displayfile" 2>/dev/null &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null' EXIT
  for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$displayfile")"
  rm -f "$displayfile"
  echo "No display reachable: running $program on the virtual display $DISPLAY (Xvfb)."
fi
./build-release/"$program"
