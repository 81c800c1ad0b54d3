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

echo "== what one system call costs here (the cleaner changes directory once per name)"
"$tools/syscall_cost" "$work"

# Three runs of each layout: the machine may be shared, so compare CPU seconds and the ratio of
# each run to the floor measured right after it, not single wall times.
for layout in flat:0 spread:1000; do
    name=${layout%%:*}
    subdirs=${layout##*:}
    echo "== quorvel-cli apply --subdirs on 100,000 files ($name, $subdirs sub-directories)"
    for run in 1 2 3; do
        rm -rf "$work/tree" "$work/floor"
        "$tools/make_tree" "$work/tree" 100000 "$subdirs" 7
        "$tools/make_tree" "$work/floor" 100000 "$subdirs" 7
        sync
        apply=$("$tools/runstat" --stdout "$work/pairs.txt" -- "$cli" apply --subdirs "$work/tree" 2>&1)
        floor=$("$tools/rename_floor" "$work/floor" < "$work/pairs.txt" 2>&1)
        echo "   $apply renamed=$(wc -l < "$work/pairs.txt")"
        echo "   floor: $floor"
        awk -v a="$apply" -v f="$floor" 'BEGIN {
            match(a, /seconds=[0-9.]+/); as = substr(a, RSTART + 8, RLENGTH - 8)
            match(f, /seconds=[0-9.]+/); fs = substr(f, RSTART + 8, RLENGTH - 8)
            if (fs > 0) printf "   ratio to the floor: %.2f\n", as / fs
        }'
    done
done
rm -rf "$work/tree" "$work/floor" "$work/pairs.txt"

if [[ -x "$tools/ui_bench" ]]; then
    echo "== the window offscreen: Pick Dir and Pre-process on 100,000 files (5 runs)"
    rm -rf "$work/uitree"
    "$tools/make_tree" "$work/uitree" 100000 0 7
    QT_QPA_PLATFORM=offscreen "$tools/ui_bench" "$work/uitree" 100000 5
fi
rm -rf "$work"
