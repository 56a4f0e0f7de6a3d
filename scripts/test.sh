#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests under AddressSanitizer
# with UndefinedBehaviorSanitizer and under ThreadSanitizer, the fuzzers for a bounded time,
# then the unit and end-to-end tests of the real programs. The benchmark is built, not run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_packages "${TEST_PACKAGES[@]}"
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

# Ninja for a new build folder; one made before keeps its generator. lld links the many test
# binaries in a fraction of ld's time.
configure() {  # build folder, cmake options
  local generator=()
  [ -f "$1/CMakeCache.txt" ] || generator=(-G Ninja)
  cmake -S . -B "$1" "${generator[@]}" -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld "${@:2}" >/dev/null
}

sanitized_unit_tests() {  # build folder, sanitizers
  # Line tables are all a sanitizer's report needs; full debug information only slows the
  # compiler and the linker.
  configure "$1" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
    -DZEFO_SANITIZE="$2" -DZEFO_BUILD_BENCHMARKS=OFF
  cmake --build "$1" -j"$jobs" --target unit_tests
  (cd "$1" && ctest -L unit -j"$jobs" --output-on-failure)
}

step "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# float-cast-overflow is not part of "undefined": it catches a NaN or huge float cast to int.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 sanitized_unit_tests build-asan address,undefined,float-cast-overflow

step "unit tests under ThreadSanitizer"
# Parameters crossing to the audio thread, and the receive thread's queue.
TSAN_OPTIONS=halt_on_error=1 sanitized_unit_tests build-tsan thread

step "fuzzing the OSC receive path and the panel's readers of outside text"
FUZZ_BUILD=build-fuzz scripts/fuzz.sh

step "build, benchmark included"
configure build -DCMAKE_BUILD_TYPE=Release -DZEFO_BUILD_TESTS=ON -DZEFO_BUILD_BENCHMARKS=ON
cmake --build build -j"$jobs"

step "unit and end-to-end tests of the real programs"
cd build
# The end-to-end tests spend most of their time waiting on sound, windows and the network
# (two side by side keep less than one core busy): one more than the cores keeps them busy.
ctest --output-on-failure -j"$((jobs + 1))"
