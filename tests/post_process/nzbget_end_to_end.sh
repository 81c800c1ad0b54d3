#!/usr/bin/env bash
# A real NZBGet downloads a folder of messy-named files from NZBGet's own test news server, on
# 127.0.0.1 only, and runs the post-processing entry of the build tree on it. Checked: the
# folder then holds exactly the names `quorvel-cli preview` gives for the same files, NZBGet
# calls the download a success, `quorvel-cli history` holds the run with the download's name
# and `undo` gives back the downloaded names; a second download that lacks an article fails
# its health check and is left as it was downloaded, its status saying why.
#
#   nzbget_end_to_end.sh QUORVEL_CLI POST_PROCESS_DIR
# Exit 77 (skipped) where nzbget, curl or jq is missing.
set -euo pipefail

cli=$(realpath "$1")
entries=$(realpath "$2")
for tool in nzbget curl jq; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
        exit 77
    fi
done

tmp=$(mktemp -d)
server_pid=
client_pid=
conf=$tmp/client/nzbget.conf
stop_all() {
    # Both servers end, also when a check failed: the client asked first, then told.
    if [[ -n "$client_pid" ]] && kill -0 "$client_pid" 2>/dev/null; then
        timeout 10 nzbget -c "$conf" -Q >/dev/null 2>&1 || true
        for _ in $(seq 1 50); do
            kill -0 "$client_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$client_pid" 2>/dev/null || true
    fi
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap stop_all EXIT

fail() {
    echo "FAIL: $*" >&2
    if [[ -f "$tmp/client/nzbget.log" ]]; then
        echo "--- NZBGet's log" >&2
        cat "$tmp/client/nzbget.log" >&2
    fi
    exit 1
}

# The user's folders, so the run's journal, locks and options stay in the test's folder.
export HOME=$tmp/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_STATE_HOME=$HOME/.local/state
export XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" "$tmp/data" "$tmp/nzbs" "$tmp/copy"
mkdir -m 700 "$XDG_RUNTIME_DIR"
chmod 755 "$tmp"

# A port that nobody on 127.0.0.1 answers on.
free_port() {
    local port
    for _ in $(seq 1 100); do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    fail "no free port found"
}
# Waits (at most 10 s) until something answers on the port.
await_port() {
    for _ in $(seq 1 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    fail "nothing answers on port $1"
}

names_in() {
    (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}

# What the server serves: a good album, and one that will lack a file.
album=$tmp/data/Some.Band-Album
broken=$tmp/data/Broken.Album
mkdir -p "$album" "$broken"
for name in "01_-_some_band_-_first_song.mp3" "02-some_band--the.second.song.mp3" \
    "03_-_SOME_BAND_-_THIRD_SONG.mp3" "cover.jpg"; do
    head -c 3000 /dev/urandom >"$album/$name"
done
for name in "01_-_broken_-_song.mp3" "02_-_broken_-_missing.mp3"; do
    head -c 3000 /dev/urandom >"$broken/$name"
done
cp -a "$album" "$tmp/copy/"
# NZBGet 21's one-shot NZB writing now and then dies of a segmentation fault on its way out
# under a loaded machine (seen twice in some hundred runs, never alone): a death by a signal is
# tried again, up to three times; any other failure fails the test at once.
for attempt in 1 2 3; do
    rc=0
    timeout 30 nzbget --nserv -d "$tmp/data" -z 1000 -q >"$tmp/nzb-writing.log" 2>&1 || rc=$?
    if ((rc == 0)); then
        break
    fi
    if ((rc <= 128 || attempt == 3)); then
        fail "the news server wrote no NZB (exit $rc): $(cat "$tmp/nzb-writing.log")"
    fi
    echo "nzbget --nserv -q died of signal $((rc - 128)); trying again" >&2
    rm -f "$tmp/data"/*.nzb
done
mv "$tmp/data/Some.Band-Album.nzb" "$tmp/data/Broken.Album.nzb" "$tmp/nzbs/" ||
    fail "the news server wrote no NZB for each folder"
broken_names=$(names_in "$broken")
# The server no longer has that file's articles.
rm "$broken/02_-_broken_-_missing.mp3"

server_port=$(free_port)
nzbget --nserv -d "$tmp/data" -b 127.0.0.1 -p "$server_port" >"$tmp/nserv.log" 2>&1 &
server_pid=$!
await_port "$server_port"

client_port=$(free_port)
while [[ "$client_port" == "$server_port" ]]; do
    client_port=$(free_port)
done
mkdir -p "$tmp/client"/{dst,inter,tmp,queue,nzb}
# The scripts are read with the templates of the options; the program's own are not needed.
: >"$tmp/client/template.conf"
cat >"$conf" <<CONF
MainDir=$tmp/client
DestDir=$tmp/client/dst
InterDir=$tmp/client/inter
TempDir=$tmp/client/tmp
QueueDir=$tmp/client/queue
NzbDir=$tmp/client/nzb
LockFile=$tmp/client/nzbget.lock
LogFile=$tmp/client/nzbget.log
WebDir=
ConfigTemplate=$tmp/client/template.conf
ScriptDir=$entries/nzbget
Extensions=Quorvel/Quorvel.sh
Server1.Active=yes
Server1.Name=local
Server1.Host=127.0.0.1
Server1.Port=$server_port
Server1.Connections=2
ControlIP=127.0.0.1
ControlPort=$client_port
ControlUsername=
ControlPassword=
NzbDirInterval=0
DaemonUsername=$(id -un)
UMask=022
OutputMode=log
WriteLog=append
DetailTarget=log
InfoTarget=log
HealthCheck=none
ParCheck=manual
# An option of the script's page, as NZBGet saves it.
Quorvel/Quorvel.sh:TitleCase=yes
CONF
nzbget -c "$conf" -s -o outputmode=log >"$tmp/client/stdout.log" 2>&1 &
client_pid=$!
await_port "$client_port"

rpc() {
    curl -s --max-time 5 "http://127.0.0.1:$client_port/jsonrpc" \
        -d "{\"method\":\"$1\",\"params\":${2:-[]}}"
}
# The history entry of a download, once it is there (at most 60 s).
await_history() {
    local entry
    for _ in $(seq 1 300); do
        entry=$(rpc history '[false]' | jq -c --arg n "$1" '.result[] | select(.Name == $n)')
        if [[ -n "$entry" ]]; then
            echo "$entry"
            return
        fi
        sleep 0.2
    done
    fail "$1 did not reach the history within 60 s"
}

# The names preview gives the same files, with the entry's defaults (mp3, sub-directories) and
# Title Case as set on the script's page.
expected=$("$cli" preview -r --title-case "$tmp/copy/Some.Band-Album" | cut -f4 | LC_ALL=C sort)
original=$(names_in "$tmp/copy/Some.Band-Album")
[[ "$expected" != "$original" ]] || fail "the test's names need no cleaning"

nzbget -c "$conf" -A "$tmp/nzbs/Some.Band-Album.nzb" >/dev/null || fail "NZBGet took no NZB"
entry=$(await_history Some.Band-Album)
status=$(jq -r .Status <<<"$entry")
script_status=$(jq -r .ScriptStatus <<<"$entry")
dest=$(jq -r .DestDir <<<"$entry")
[[ "$status" == SUCCESS/* ]] || fail "the good download's status is $status"
[[ "$script_status" == SUCCESS ]] || fail "the script's status is $script_status"
[[ "$dest" == "$tmp/client/dst/Some.Band-Album" ]] || fail "downloaded to $dest"
got=$(names_in "$dest")
[[ "$got" == "$expected" ]] || fail "the folder holds
$got
where preview gives
$expected"
history=$("$cli" history)
grep -qF "$dest/"$'\t' <<<"$history" || fail "history lacks the run: $history"
grep -qF ", for Some.Band-Album" <<<"$history" || fail "history lacks the download's name: $history"
"$cli" undo -y >/dev/null 2>&1 || fail "undo failed"
got=$(names_in "$dest")
[[ "$got" == "$original" ]] || fail "after undo the folder holds
$got
where the download gave
$original"

nzbget -c "$conf" -A "$tmp/nzbs/Broken.Album.nzb" >/dev/null || fail "NZBGet took no NZB"
entry=$(await_history Broken.Album)
status=$(jq -r .Status <<<"$entry")
dest=$(jq -r .DestDir <<<"$entry")
[[ "$status" == FAILURE/HEALTH ]] || fail "the broken download's status is $status"
# NZBGet keeps what it has of both files, under the names of the NZB, which would be cleaned.
[[ "$(names_in "$dest")" == "$broken_names" ]] ||
    fail "the broken download's folder holds $(names_in "$dest")"
grep -q "Nothing to do: the download's status is FAILURE (FAILURE/HEALTH); no file was touched" \
    "$tmp/client/nzbget.log" || fail "NZBGet's log lacks the script's reason"
runs=$("$cli" history | wc -l)
[[ "$runs" -eq 2 ]] || fail "history holds $runs runs, not the download's and its undo"

echo "--- NZBGet's log of the post-processing"
grep -E "post-process|Quorvel" "$tmp/client/nzbget.log" | cut -f2-
echo "PASS"
