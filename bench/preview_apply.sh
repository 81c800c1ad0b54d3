#!/usr/bin/env bash
# `quorvel-cli preview --subdirs` against `apply --subdirs` (journal on) on the same tree, each
# on a fresh copy, alternated:
#   bench/preview_apply.sh BUILD_DIR WORK_DIR COUNT SUBDIRS|albums [RUNS]
# preview pretends every rename of the walk in memory and predicts each folder's final names;
# it is meant to take no longer, and hold no more memory, than apply renaming the same tree.
# Prints both runs' figures (wall and CPU seconds, peak resident set) and the ratio of their
# wall times, and over several runs the median ratio.
set -euo pipefail
. "$(dirname "$0")/floor_ratio.sh"
job_arguments "preview_apply.sh BUILD_DIR WORK_DIR COUNT SUBDIRS|albums [RUNS]" "$@"
ratios=()
for run in $(seq 1 "$runs"); do
    rm -rf "$work/tree" "$work/state"
    "$tools/make_tree" "$work/tree" "$count" "$subdirs" 7
    sync
    preview=$("$tools/runstat" --stdout /dev/null -- "$cli" preview --subdirs "$work/tree" 2>&1 |
        tail -1)
    apply=$("$tools/runstat" --stdout /dev/null -- "$cli" apply --subdirs "$work/tree" 2>&1 |
        tail -1)
    echo "   preview: $preview"
    echo "   apply:   $apply"
    ratio=$(awk -v p="$preview" -v a="$apply" 'BEGIN {
        match(p, /seconds=[0-9.]+/); ps = substr(p, RSTART + 8, RLENGTH - 8)
        match(a, /seconds=[0-9.]+/); as = substr(a, RSTART + 8, RLENGTH - 8)
        if (as > 0) printf "%.2f", ps / as
    }')
    if [[ -n $ratio ]]; then
        ratios+=("$ratio")
        echo "   preview / apply: $ratio (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    fi
done
median_ratio "${ratios[@]}"
rm -rf "$work/tree" "$work/state"
