#!/usr/bin/env bash
# Runs every fuzz target for a bounded time:  scripts/fuzz.sh BUILD_DIR SECONDS
# The targets are those of tests/fuzz/targets.def, as the build lists them in
# BUILD_DIR/tests/fuzz/targets.txt.
# Each target starts from the seed corpus kept in tests/fuzz/corpus/<target> plus the inputs it
# once failed on (tests/fixtures/fuzz-regressions/<target>), and works on a copy in BUILD_DIR,
# so the repository's files stay as they are. A failure leaves its input in BUILD_DIR/artifacts/
# and makes this script fail; keep that input as a regression fixture once the fault is fixed.
# The last lines of each run (executions per second, coverage) are printed.
set -euo pipefail
build=${1:?usage: scripts/fuzz.sh BUILD_DIR SECONDS}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
list=$build/tests/fuzz/targets.txt
[[ -s "$list" ]] || { echo "no fuzz targets listed in $list; build with the fuzz preset" >&2; exit 1; }
mapfile -t targets <"$list"
status=0
for target in "${targets[@]}"; do
    work=$build/corpus/$target
    mkdir -p "$work" "$build/artifacts"
    for seeds in "$root/tests/fuzz/corpus/$target" "$root/tests/fixtures/fuzz-regressions/$target"; do
        if [[ -d "$seeds" ]]; then
            cp -n "$seeds"/* "$work"/ 2>/dev/null || true
        fi
    done
    echo "== $target for ${seconds}s"
    if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$work" \
        >"$build/$target.log" 2>&1; then
        status=1
        echo "!! $target failed; its input is in $build/artifacts/"
        tail -n 40 "$build/$target.log"
    fi
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)|DONE' \
        "$build/$target.log" | tail -n 4 || true
done
exit $status
