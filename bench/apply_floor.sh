#!/usr/bin/env bash
# `quorvel-cli apply --subdirs` (journal on) against the floor of the same job, on fresh
# folders each run:
#   bench/apply_floor.sh BUILD_DIR WORK_DIR COUNT SUBDIRS RUNS
# The floor (rename_floor) lists a second, identical folder once with readdir and makes the
# same renames with renameat2(RENAME_NOREPLACE), right after each run. Prints both, the ratio,
# the program's peak resident set and the load average, and over several runs the median ratio.
set -euo pipefail
. "$(dirname "$0")/floor_ratio.sh"
job_arguments "apply_floor.sh BUILD_DIR WORK_DIR COUNT SUBDIRS RUNS" "$@"
ratios=()
for run in $(seq 1 "$runs"); do
    rm -rf "$work/tree" "$work/floor" "$work/state"
    "$tools/make_tree" "$work/tree" "$count" "$subdirs" 7
    "$tools/make_tree" "$work/floor" "$count" "$subdirs" 7
    # Twice: after one sync the disk is still settling the trees just made, and the first flush
    # of the run (the floor makes none) would wait for that by up to 80 ms.
    sync; sync
    apply=$("$tools/runstat" --stdout "$work/pairs.txt" -- "$cli" apply --subdirs "$work/tree" 2>&1)
    floor=$("$tools/rename_floor" "$work/floor" < "$work/pairs.txt" 2>&1)
    echo "   apply: $apply renamed=$(wc -l < "$work/pairs.txt")"
    echo "   floor: $floor"
    ratio=$(ratio_to_floor "$apply" "$floor")
    if [[ -n $ratio ]]; then
        ratios+=("$ratio")
        echo "   ratio to the floor: $ratio (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    fi
done
median_ratio "${ratios[@]}"
rm -rf "$work/tree" "$work/floor" "$work/state" "$work/pairs.txt"
