#!/usr/bin/env bash
# Builds the fuzzers with clang in their own build folder and runs each for a bounded time on a
# scratch copy of its seed corpus, side by side: the OSC receive path and the panel's readers of
# outside text.
# Exits non-zero when one finds a crash, leak, timeout or memory blow-up; the reproducers are then
# kept and shown in hex.
#
#   FUZZ_SECONDS  run time of the OSC fuzzer (default 60); the panel's gets half of it
#   FUZZ_BUILD    build folder (default build-fuzz at the top of the repository)
#   FUZZ_ARGS     extra libFuzzer flags, e.g. "-jobs=2 -workers=2" or "-seed=1"
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
[[ $build == /* ]] || build=$PWD/$build  # the runs below happen in scratch folders
seconds=${FUZZ_SECONDS:-60}

generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEFO_BUILD_FUZZERS=ON -DZEFO_BUILD_TESTS=OFF \
    -DZEFO_BUILD_BENCHMARKS=OFF >/dev/null || exit 2
cmake --build "$build" --target fuzz_osc_receive fuzz_panel_input -j"$(nproc)" || exit 2

# target, seconds, seed corpus, longest input, further flags
fuzz() {
    local target=$1 secs=$2 corpus=$3 max_len=$4
    shift 4
    local work
    work=$(mktemp -d "${TMPDIR:-/tmp}/zefo-fuzz.XXXXXX")
    mkdir -p "$work/corpus" "$work/artifacts"
    cp "$corpus"/* "$work/corpus/"
    # shellcheck disable=SC2086 # FUZZ_ARGS is a list of flags
    (cd "$work" && "$build/fuzz/$target" "$work/corpus" \
        -max_total_time="$secs" -timeout=5 -max_len="$max_len" -rss_limit_mb=2048 \
        -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$@" ${FUZZ_ARGS:-} >"$work/fuzz.log" 2>&1)
    local status=$?
    # Every new coverage point is a line; the end says what was run and what was found.
    tail -n 25 "$work/fuzz.log"

    shopt -s nullglob
    local found=("$work"/artifacts/*)
    if [[ $status -ne 0 || ${#found[@]} -gt 0 ]]; then
        echo "fuzz: $target FAILED (status $status); log and inputs kept in $work" >&2
        for f in "${found[@]}"; do
            echo "== $f" >&2
            xxd "$f" >&2
        done
        return 1
    fi
    echo "fuzz: $target, no finding in ${secs} s"
    rm -rf "$work"
}

# Side by side, a core each; each one's report is shown whole once both have ended.
out=$(mktemp -d "${TMPDIR:-/tmp}/zefo-fuzz-out.XXXXXX")
fuzz fuzz_osc_receive "$seconds" "$root/fuzz/corpus" 4098 -dict="$root/fuzz/osc.dict" >"$out/osc" 2>&1 &
osc=$!
fuzz fuzz_panel_input $((seconds / 2)) "$root/fuzz/corpus_panel" 8192 >"$out/panel" 2>&1
panel=$?
wait $osc
osc=$?
cat "$out/osc" "$out/panel"
rm -rf "$out"
[[ $osc -eq 0 && $panel -eq 0 ]] || exit 1
