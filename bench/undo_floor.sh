#!/usr/bin/env bash
# `quorvel-cli undo` of an `apply --subdirs` run against the floor of renaming the files back,
# and `history` over 100 kept journals of such runs:
#   bench/undo_floor.sh BUILD_DIR WORK_DIR COUNT SUBDIRS RUNS
# Each run makes two identical folders, applies on the first (its journal kept in WORK_DIR)
# and makes the same renames on the second with rename_floor; then times `undo --yes` of the
# first against rename_floor renaming the second back (new<TAB>old, one renameat2 each).
# Finally 100 copies of the last run's journal stand for 100 kept runs, and `history` lists
# them.
set -euo pipefail
. "$(dirname "$0")/floor_ratio.sh"
job_arguments "undo_floor.sh BUILD_DIR WORK_DIR COUNT SUBDIRS RUNS" "$@"
ratios=()
for run in $(seq 1 "$runs"); do
    rm -rf "$work/tree" "$work/floor" "$work/state"
    "$tools/make_tree" "$work/tree" "$count" "$subdirs" 7
    "$tools/make_tree" "$work/floor" "$count" "$subdirs" 7
    "$cli" apply --subdirs "$work/tree" > "$work/pairs.txt" 2>/dev/null
    "$tools/rename_floor" "$work/floor" < "$work/pairs.txt" > /dev/null 2>&1
    awk -F'\t' '{ print $2 "\t" $1 }' "$work/pairs.txt" > "$work/back.txt"
    sync; sync
    undo=$("$tools/runstat" --stdout /dev/null -- "$cli" undo --yes 2>&1 | tail -1)
    floor=$("$tools/rename_floor" "$work/floor" < "$work/back.txt" 2>&1)
    echo "   undo:  $undo renamed=$(wc -l < "$work/pairs.txt")"
    echo "   floor: $floor"
    ratio=$(ratio_to_floor "$undo" "$floor")
    if [[ -n $ratio ]]; then
        ratios+=("$ratio")
        echo "   ratio to the floor: $ratio (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    fi
done
median_ratio "${ratios[@]}"
# history over 100 journals of the size of the first run's.
journals=$work/state/quorvel/journal
first=$journals/run-1.journal
for id in $(seq 2 101); do
    [[ -e $journals/run-$id.journal ]] || cp "$first" "$journals/run-$id.journal"
done
sync
echo "   journals: $(ls "$journals" | wc -l) files, $(du -sh "$journals" | cut -f1)"
for k in 1 2 3; do
    echo "   history: $("$tools/runstat" --stdout /dev/null -- "$cli" history 2>&1 | tail -1)"
done
rm -rf "$work/tree" "$work/floor" "$work/state" "$work/pairs.txt" "$work/back.txt"
