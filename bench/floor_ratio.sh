# Shared by the scripts that set a run of the program against its floor (source it):
#   job_arguments USAGE "$@"                 BUILD_DIR WORK_DIR COUNT SUBDIRS [RUNS] into build,
#                                            work, count, subdirs, runs (3), cli, tools; makes
#                                            WORK_DIR and keeps the runs' journals in it
#   ratio_to_floor PROGRAM_LINE FLOOR_LINE   the program's wall seconds over the floor's
#   median_ratio RATIO...                    the median with the lowest and the highest
job_arguments() {
    local usage=$1
    shift
    build=${1:?usage: $usage}
    work=${2:?usage: $usage}
    count=${3:?usage: $usage}
    subdirs=${4:?usage: $usage}
    runs=${5:-3}
    cli=$build/cli/quorvel-cli
    tools=$build/bench
    mkdir -p "$work"
    # The runs' journals go beside the folders, not into the user's own state folder.
    export XDG_STATE_HOME=$work/state
}

ratio_to_floor() {
    awk -v a="$1" -v f="$2" 'BEGIN {
        match(a, /seconds=[0-9.]+/); as = substr(a, RSTART + 8, RLENGTH - 8)
        match(f, / seconds=[0-9.]+/); fs = substr(f, RSTART + 9, RLENGTH - 9)
        if (fs > 0) printf "%.2f", as / fs
    }'
}

# The floor of one job moves by half from minute to minute on a busy machine: over several
# runs the median says more than any one of them.
median_ratio() {
    (($# > 1)) || return 0
    printf '%s\n' "$@" | sort -n | awk '{ r[NR] = $1 } END {
        m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
        printf "median ratio over %d runs: %.2f (lowest %.2f, highest %.2f)\n", NR, m, r[1], r[NR]
    }'
}
