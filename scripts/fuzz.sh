#!/usr/bin/env bash
# Runs every fuzz target for a bounded time:  scripts/fuzz.sh BUILD_DIR SECONDS
# Each target starts from the seed corpus kept in tests/fuzz/corpus/<target> and works on a copy
# of it, so the repository's seeds stay as they are. A crash leaves its input in
# BUILD_DIR/artifacts/ and makes this script fail.
set -euo pipefail
build=${1:?usage: scripts/fuzz.sh BUILD_DIR SECONDS}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for target in fuzz_utf8 fuzz_options_file fuzz_clean_name fuzz_unique_name; do
    work=$build/corpus/$target
    mkdir -p "$work" "$build/artifacts"
    cp -n "$root/tests/fuzz/corpus/$target"/* "$work"/ 2>/dev/null || true
    echo "== $target for ${seconds}s"
    if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$work" \
        > "$build/$target.log" 2>&1; then
        status=1
        tail -n 40 "$build/$target.log"
    fi
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)|cov:' \
        "$build/$target.log" | tail -n 4 || true
done
exit $status
