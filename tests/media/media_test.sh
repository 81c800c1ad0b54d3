#!/bin/bash
# The renames on real file systems: small images made with truncate and mkfs, on loop devices,
# mounted with the kernel's drivers (ext4, XFS, Btrfs) and through FUSE (exFAT, NTFS, FAT32,
# and bindfs over a folder), each given the passes of media_check. Prints a table of the
# figures, file system by pass. Needs root, /dev/fuse and loop devices: without them it says
# so and ends with 77, which CTest counts as skipped. Everything it mounted is unmounted and
# every loop device it took detached, whatever happens.
#
# usage: media_test.sh QUORVEL-CLI MEDIA-CHECK [KIND...]
set -u
cli=$1
check=$2
shift 2
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(ext4 xfs btrfs exfat ntfs fat32 bindfs)
readonly skip=77

if [ "$(id -u)" -ne 0 ]; then
    echo "media test skipped: it needs root to make loop devices and mount them"
    exit $skip
fi
if [ ! -c /dev/fuse ]; then
    echo "media test skipped: /dev/fuse is missing"
    exit $skip
fi
if [ ! -e /dev/loop-control ] && ! ls /dev/loop[0-9]* >/dev/null 2>&1; then
    echo "media test skipped: no loop devices"
    exit $skip
fi
missing=()
for tool in losetup mkfs.ext4 mkfs.xfs mkfs.btrfs mkfs.exfat mount.exfat-fuse mkfs.ntfs ntfs-3g \
    mkfs.vfat fusefat bindfs; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "media test skipped: missing ${missing[*]} (scripts/install-deps.sh installs them)"
    exit $skip
fi

work=$(mktemp -d /tmp/quorvel-media.XXXXXX)
mounts=()
loops=()
cleanup() {
    local m l
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        m=${mounts[i]}
        umount "$m" 2>/dev/null || fusermount -u "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
    done
    for l in "${loops[@]}"; do
        losetup -d "$l" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Waits (bounded) until `dir` is a mount point.
mounted() {
    for _ in $(seq 50); do
        mountpoint -q "$1" && return 0
        sleep 0.1
    done
    return 1
}

# Makes an image of `size`, formats it with the command that follows, attaches a loop device
# and leaves its name in `dev`. Called in this shell (not in a $(...) subshell), so that the
# device is kept in `loops` and detached at the end.
image() {
    local name=$1 size=$2
    shift 2
    dev=
    truncate -s "$size" "$work/$name.img"
    "$@" "$work/$name.img" >"$work/$name.mkfs" 2>&1 || { cat "$work/$name.mkfs"; return 1; }
    dev=$(losetup -f --show "$work/$name.img") || return 1
    loops+=("$dev")
}

mountKind() {
    local kind=$1 dir=$work/$1 dev
    mkdir -p "$dir"
    case $kind in
        ext4) image ext4 64M mkfs.ext4 -q -F && mount "$dev" "$dir" ;;
        xfs) image xfs 320M mkfs.xfs -q -f && mount "$dev" "$dir" ;;
        btrfs) image btrfs 128M mkfs.btrfs -q -f && mount "$dev" "$dir" ;;
        exfat) image exfat 64M mkfs.exfat && mount.exfat-fuse "$dev" "$dir" >/dev/null ;;
        ntfs) image ntfs 64M mkfs.ntfs -q -F -f && ntfs-3g "$dev" "$dir" ;;
        fat32)
            # fusefat reads the image itself; a loop device is not needed.
            truncate -s 64M "$work/fat32.img" && mkfs.vfat -F 32 "$work/fat32.img" >/dev/null &&
                fusefat -o rw+ "$work/fat32.img" "$dir" >/dev/null 2>&1
            ;;
        bindfs) mkdir -p "$work/bindfs-source" && bindfs "$work/bindfs-source" "$dir" ;;
        *) echo "unknown kind $kind"; return 1 ;;
    esac || return 1
    mounts+=("$dir")
    mounted "$dir"
}

# The passes: the default, a rule that puts a "?" into every proposal (Windows-safe names
# take it out where the medium refuses it), the same with Windows-safe names off (the medium
# refuses it: preview flags the row and apply leaves the file), and Windows-safe names forced.
passes=("default|" "rule ?|--rule 3:1:mp3?" "rule ?, no safe|--rule 3:1:mp3? --no-windows-safe"
    "forced safe|--windows-safe")

failed=0
table="$work/table"
printf 'medium\tpass\tfiles\trenames\tmismatches\tlost\tdoubled\tcase-only\tcase-only numbered\trefused kept\tmade safe\tundo differs\n' >"$table"
for kind in "${kinds[@]}"; do
    if ! mountKind "$kind"; then
        echo "could not mount $kind"
        failed=1
        continue
    fi
    for pass in "${passes[@]}"; do
        name=${pass%%|*}
        read -r -a options <<<"${pass#*|}"
        dir="$work/$kind/tree"
        rm -rf "$dir"
        mkdir -p "$dir"
        if ! row=$(timeout 600 "$check" "$cli" "$dir" "$work/state-$kind" "$kind" "${options[@]}" \
            2>"$work/$kind.log"); then
            failed=1
            echo "== $kind, $name failed:"
            head -40 "$work/$kind.log"
        fi
        printf '%s\t%s\t%s\n' "$kind" "$name" "${row:-(none)}" >>"$table"
        rm -rf "$dir"
    done
done
column -t -s $'\t' "$table" 2>/dev/null || cat "$table"
exit $failed
