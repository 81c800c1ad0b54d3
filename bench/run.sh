#!/usr/bin/env bash
# Runs the benchmarks against a release build:  bench/run.sh BUILD_DIR [WORK_DIR]
# Prints the figures that bench/README.md reports.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench.XXXXXX")}
cli=$build/cli/quorvel-cli
tools=$build/bench
mkdir -p "$work"

echo "== cleaning phases (Google Benchmark)"
"$tools/clean_bench" --benchmark_min_time=0.5

echo "== quorvel-cli clean over 1,000,000 names (one core)"
"$tools/gen_names" 1000000 > "$work/names.txt"
"$tools/runstat" --stdin "$work/names.txt" --stdout /dev/null -- taskset -c 0 "$cli" clean
"$tools/runstat" --stdin "$work/names.txt" --stdout /dev/null -- taskset -c 0 "$cli" clean \
    --actions-789 --title-case \
    --rule '1:1:remix' --rule '1:2:live' --rule '4:1:cd' --rule '4:2:disc' \
    --rule '7:1:tom velder' --rule '8:1:ana korte' --rule '9:1:the marrows' \
    --rule '1:1:radio edit' --rule '4:1:part' --rule '3:1:mp3'
echo "   (second line: with ten typical rules)"

echo "== quorvel-cli clean on names longer than any path (one line each, answered at once)"
{ yes '[01]' | head -n 250000 | tr -d '\n'; echo .mp3; } > "$work/brackets.txt"
head -c 1000000 /dev/zero | tr '\0' 'x' > "$work/million.txt"
echo >> "$work/million.txt"
"$tools/runstat" --stdin "$work/brackets.txt" --stdout /dev/null -- "$cli" clean 2>&1 | tail -1 || true
"$tools/runstat" --stdin "$work/million.txt" --stdout /dev/null -- "$cli" clean 2>&1 | tail -1 || true
echo "   (first line: [01] 250,000 times then .mp3; second: one million characters)"
rm -f "$work/brackets.txt" "$work/million.txt"

echo "== what one system call costs here"
"$tools/syscall_cost" "$work"

# apply with its journal against the floor (one readdir pass, then the same renames with
# renameat2(RENAME_NOREPLACE)) taken right after each run, on fresh folders. The machine may be
# shared, so compare CPU seconds and the ratio of each run to its own floor, not wall times.
here=$(dirname "$0")
echo "== quorvel-cli apply --subdirs on 100,000 files, flat"
bash "$here/apply_floor.sh" "$build" "$work/apply" 100000 0 3
echo "== quorvel-cli apply --subdirs on 100,000 files, spread over 1,000 sub-directories"
bash "$here/apply_floor.sh" "$build" "$work/apply" 100000 1000 3
echo "== quorvel-cli apply --subdirs on 1,000,000 files, flat (slow: about a minute a run)"
bash "$here/apply_floor.sh" "$build" "$work/apply" 1000000 0 1

if [[ -x "$tools/ui_bench" ]]; then
    echo "== the window offscreen: Pick Dir and Pre-process on 100,000 files (5 runs)"
    rm -rf "$work/uitree"
    "$tools/make_tree" "$work/uitree" 100000 0 7
    QT_QPA_PLATFORM=offscreen "$tools/ui_bench" "$work/uitree" 100000 5
fi
rm -rf "$work"
