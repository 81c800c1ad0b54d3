#!/usr/bin/env bash
# `quorvel-cli apply --subdirs` (journal on) against the floor of the same job, on fresh
# folders each run:
#   bench/apply_floor.sh BUILD_DIR WORK_DIR COUNT SUBDIRS RUNS
# The floor (rename_floor) lists a second, identical folder once with readdir and makes the
# same renames with renameat2(RENAME_NOREPLACE), right after each run. Prints both, the ratio,
# the program's peak resident set and the load average, and over several runs the median ratio.
set -euo pipefail
build=${1:?usage: apply_floor.sh BUILD_DIR WORK_DIR COUNT SUBDIRS RUNS}
work=${2:?}
count=${3:?}
subdirs=${4:?}
runs=${5:-3}
cli=$build/cli/quorvel-cli
tools=$build/bench
mkdir -p "$work"
# The run's journal goes beside the folders, not into the user's own state folder.
export XDG_STATE_HOME=$work/state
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
    ratio=$(awk -v a="$apply" -v f="$floor" 'BEGIN {
        match(a, /seconds=[0-9.]+/); as = substr(a, RSTART + 8, RLENGTH - 8)
        match(f, / seconds=[0-9.]+/); fs = substr(f, RSTART + 9, RLENGTH - 9)
        if (fs > 0) printf "%.2f", as / fs
    }')
    if [[ -n $ratio ]]; then
        ratios+=("$ratio")
        echo "   ratio to the floor: $ratio (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    fi
done
# The floor of one job moves by half from minute to minute on a busy machine: over several
# runs the median says more than any one of them.
if ((${#ratios[@]} > 1)); then
    printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END {
        m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
        printf "median ratio over %d runs: %.2f (lowest %.2f, highest %.2f)\n", NR, m, r[1], r[NR]
    }'
fi
rm -rf "$work/tree" "$work/floor" "$work/state" "$work/pairs.txt"
