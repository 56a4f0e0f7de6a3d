#!/usr/bin/env bash
# Runs the OSC load benchmark in a network namespace of its own (loopback only), after building it.
#
#   bench/osc_load.sh [build folder] [messages]    (defaults: build, 1000000)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target bench_osc_load -j"$(nproc)" >/dev/null
exec "$root/tests/netns.sh" "$build/bench/bench_osc_load" "${@:2}"
