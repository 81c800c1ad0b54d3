#!/usr/bin/env bash
# Two builds of `quorvel-cli apply --subdirs` (journal on) on the same job, alternated in pairs
# (the first of a pair changes from pair to pair), each run on a fresh folder:
#   bench/compare_builds.sh BEFORE_BUILD AFTER_BUILD WORK_DIR COUNT SUBDIRS PAIRS
# Prints each run's wall and CPU seconds and peak resident set, then each build's mean. On a
# machine whose speed moves from minute to minute, the pairs say more than the means.
set -euo pipefail
before=${1:?usage: compare_builds.sh BEFORE_BUILD AFTER_BUILD WORK_DIR COUNT SUBDIRS PAIRS}
after=${2:?}
work=${3:?}
count=${4:?}
subdirs=${5:?}
pairs=${6:-5}
tools=$after/bench
mkdir -p "$work"
export XDG_STATE_HOME=$work/state
results=$work/results.txt
: >"$results"
for pair in $(seq 1 "$pairs"); do
    order="before after"
    ((pair % 2)) || order="after before"
    for which in $order; do
        build=$before
        [ "$which" = after ] && build=$after
        rm -rf "$work/tree" "$work/state"
        "$tools/make_tree" "$work/tree" "$count" "$subdirs" 7
        sync
        r=$("$tools/runstat" --stdout /dev/null -- "$build/cli/quorvel-cli" apply --subdirs \
            "$work/tree" 2>&1)
        echo "pair $pair $which: $r (load $(cut -d' ' -f1 /proc/loadavg))" | tee -a "$results"
    done
done
awk '{ w = $3; sub(/:$/, "", w)
       match($0, /seconds=[0-9.]+/); s[w] += substr($0, RSTART + 8, RLENGTH - 8)
       match($0, /cpu=[0-9.]+/); c[w] += substr($0, RSTART + 4, RLENGTH - 4); n[w]++ }
     END { for (w in n) printf "%s: mean wall %.3f s, CPU %.3f s over %d runs\n", w, s[w] / n[w], c[w] / n[w], n[w] }' \
    "$results"
rm -rf "$work/tree" "$work/state" "$results"
