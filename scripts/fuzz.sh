#!/usr/bin/env bash
# Builds the OSC receive fuzzer with clang in its own build folder and runs it for a bounded time
# on a scratch copy of the seed corpus. Exits non-zero when it finds a crash, leak, timeout or
# memory blow-up; the reproducers are then kept and shown in hex.
#
#   FUZZ_SECONDS  total run time (default 60)
#   FUZZ_BUILD    build folder (default build-fuzz at the top of the repository)
#   FUZZ_ARGS     extra libFuzzer flags, e.g. "-jobs=2 -workers=2" or "-seed=1"
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
[[ $build == /* ]] || build=$PWD/$build  # the run below happens in a scratch folder
seconds=${FUZZ_SECONDS:-60}

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEFO_BUILD_FUZZERS=ON -DZEFO_BUILD_TESTS=OFF \
    -DZEFO_BUILD_BENCHMARKS=OFF >/dev/null || exit 2
cmake --build "$build" --target fuzz_osc_receive -j"$(nproc)" || exit 2

work=$(mktemp -d "${TMPDIR:-/tmp}/zefo-fuzz.XXXXXX")
mkdir -p "$work/corpus" "$work/artifacts"
cp "$root"/fuzz/corpus/* "$work/corpus/"

cd "$work" || exit 2  # -jobs writes its per-job logs here
# shellcheck disable=SC2086 # FUZZ_ARGS is a list of flags
"$build/fuzz/fuzz_osc_receive" "$work/corpus" \
    -max_total_time="$seconds" -timeout=5 -max_len=4098 -rss_limit_mb=2048 \
    -dict="$root/fuzz/osc.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    ${FUZZ_ARGS:-} >"$work/fuzz.log" 2>&1
status=$?
# Every new coverage point is a line; the end says what was run and what was found.
tail -n 25 "$work/fuzz.log"

shopt -s nullglob
found=("$work"/artifacts/*)
if [[ $status -ne 0 || ${#found[@]} -gt 0 ]]; then
    echo "fuzz: FAILED (status $status); log and inputs kept in $work" >&2
    for f in "${found[@]}"; do
        echo "== $f" >&2
        xxd "$f" >&2
    done
    exit 1
fi
echo "fuzz: no finding in ${seconds} s"
rm -rf "$work"
