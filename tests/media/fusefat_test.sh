#!/bin/bash
# FAT32 through fusefat, in a folder of 512-byte clusters (a small stick): fusefat drops the
# file of a rename whose new entry it cannot make, and it makes none that would span three
# clusters. A folder laid out so that a 254-character name spans three: every file is still
# there after apply, names too long to be made safely keep theirs (as preview says), the rest
# are renamed with their dates kept, and undo after an unmount and a mount again gives every
# name back with its date. Needs root, /dev/fuse, fusefat and mkfs.vfat (else skipped, 77).
#
# usage: fusefat_test.sh QUORVEL-CLI
set -u
cli=$1
readonly skip=77
[ "$(id -u)" -eq 0 ] || { echo "fusefat test skipped: it needs root to mount"; exit $skip; }
[ -c /dev/fuse ] || { echo "fusefat test skipped: /dev/fuse is missing"; exit $skip; }
for tool in fusefat mkfs.vfat fusermount; do
    command -v $tool >/dev/null 2>&1 ||
        { echo "fusefat test skipped: $tool is missing (scripts/install-deps.sh)"; exit $skip; }
done

work=$(mktemp -d /tmp/quorvel-fusefat.XXXXXX)
mnt=$work/mnt
cleanup() {
    fusermount -u "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
export HOME=$work/home XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
export XDG_DATA_HOME=$work/data
mkdir -p "$mnt" "$HOME"

mountFat() {
    fusefat -o rw+ "$work/fat.img" "$mnt" >/dev/null 2>&1 || return 1
    for _ in $(seq 50); do
        mountpoint -q "$mnt" && return 0
        sleep 0.1
    done
    return 1
}
unmountFat() {
    sync
    fusermount -u "$mnt" || return 1
    for _ in $(seq 50); do
        mountpoint -q "$mnt" || return 0
        sleep 0.1
    done
    return 1
}

repeat() { printf "%${2}s" "" | sed "s/ /$1/g"; }
# The cases: a source name (underscores become spaces, the length stays) and whether it is
# renamed. Made in this order after a few short names, the 254-character one spans three
# clusters (slots 12 to 32 of 16 a cluster); 208 UTF-16 units fill 17 slots, 209 take 18.
names=("$(repeat a_ 124)ab.mp3|kept" "$(repeat b_ 101)bx.mp3|renamed"
    "$(repeat c_ 101)cxy.mp3|kept" "d_e.mp3|renamed")
readonly date="2020-02-02 12:00:00"
failed=0
fail() { echo "FAIL ($place): $*"; failed=1; }
listing() { (cd "$dir" && for f in *; do printf '%s %s %s\n' "$(stat -c %Y "$f")" "$(cat "$f")" "$f"; done); }

# The places: the medium's root just mounted (which tells a block size of 4096 whatever its
# clusters, and has no "." or "..": seven short names), and a folder (five short names).
for place in "root|7" "folder|5"; do
    pad=${place#*|} place=${place%|*}
    rm -rf "$work/fat.img" "$work/state"
    truncate -s 64M "$work/fat.img" && mkfs.vfat -F 32 -s 1 "$work/fat.img" >/dev/null &&
        mountFat || { echo "could not make or mount the FAT32 image"; exit 1; }
    dir=$mnt
    [ $place = folder ] && dir=$mnt/d && mkdir "$dir"
    for ((i = 0; i < pad; i++)); do echo "short $i" >"$dir/F0$i.MP3"; done
    i=0
    for row in "${names[@]}"; do
        echo "case $i" >"$dir/${row%|*}" || { echo "could not make case $i"; exit 1; }
        i=$((i + 1))
    done
    touch -d "$date" "$dir"/*
    before=$(listing)
    "$cli" preview --json "$dir" >"$work/preview" 2>"$work/preview.err"
    "$cli" apply --yes "$dir" >"$work/apply" 2>"$work/apply.err"
    i=0
    for row in "${names[@]}"; do
        src=${row%|*} expect=${row#*|}
        target=${src//_/ }
        [ "$expect" = kept ] && want=$src || want=$target
        [ "$(cat "$dir/$want" 2>/dev/null)" = "case $i" ] ||
            fail "case $i ($expect, ${#target} characters) is not under its expected name"
        [ "$(stat -c %Y "$dir/$want" 2>/dev/null)" = "$(date -d "$date" +%s)" ] ||
            fail "case $i changed its date"
        grep -qF "\"final\":\"$want\"" "$work/preview" || fail "preview did not say case $i lands as $want"
        i=$((i + 1))
    done
    [ "$(ls "$dir" | wc -l)" = $((pad + ${#names[@]})) ] || fail "apply left $(ls "$dir" | wc -l) entries"
    unmountFat && mountFat || { echo "could not mount the image again"; exit 1; }
    "$cli" undo --yes >"$work/undo" 2>"$work/undo.err" || fail "undo after the mount again failed"
    after=$(listing)
    [ "$before" = "$after" ] || { fail "undo after a mount again differs:"; diff <(echo "$before") <(echo "$after") | cut -c1-120; }
    [ $failed -eq 0 ] || head -c 2000 "$work/apply.err" "$work/undo.err"
    unmountFat || { echo "could not unmount the image"; exit 1; }
done
[ $failed -eq 0 ] && echo "fusefat: ${#names[@]} cases at the root and in a folder kept or renamed as foreseen, dates kept, undo exact after a mount again"
exit $failed
