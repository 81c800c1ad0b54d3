#!/usr/bin/env bash
# What the journal costs: `quorvel-cli apply` on COUNT files in one folder, with the journal and
# with --no-journal, alternated, each run on a fresh folder:
#   bench/journal_cost.sh BUILD_DIR WORK_DIR COUNT RUNS
set -euo pipefail
build=${1:?usage: journal_cost.sh BUILD_DIR WORK_DIR COUNT RUNS}
work=${2:?}
count=${3:?}
runs=${4:-3}
mkdir -p "$work"
cli=$build/cli/quorvel-cli; tools=$build/bench
export XDG_STATE_HOME=$work/state
for run in $(seq 1 "$runs"); do
  for mode in journal none; do
    rm -rf "$work/tree" "$work/state"
    "$tools/make_tree" "$work/tree" "$count" 0 7
    sync
    if [ $mode = journal ]; then
      r=$("$tools/runstat" --stdout /dev/null -- "$cli" apply "$work/tree" 2>&1)
    else
      r=$("$tools/runstat" --stdout /dev/null -- "$cli" apply --no-journal "$work/tree" 2>&1)
    fi
    echo "run $run $mode: $r (load $(cut -d' ' -f1 /proc/loadavg))"
  done
done
rm -rf "$work/tree" "$work/state"
