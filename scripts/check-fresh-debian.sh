#!/usr/bin/env bash
# Installs the Debian package into a fresh, minimal Debian 12 (debootstrap, as root, needs the
# Debian mirror) with nothing but its dependencies, then runs quorvel-cli preview on a folder
# and starts the window offscreen there. Takes a few minutes; not part of CI.
#
#   scripts/check-fresh-debian.sh build/package/quorvel_<version>_<arch>.deb
set -euo pipefail

deb=$(realpath "$1")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
command -v debootstrap >/dev/null || apt-get install -y -qq --no-install-recommends debootstrap
root=$(mktemp -d /tmp/quorvel-fresh-XXXXXX)
cleanup() {
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT

debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
chroot "$root" apt-get update -qq
chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >/dev/null

chroot "$root" /bin/bash -euo pipefail -c '
    quorvel-cli --version
    QT_QPA_PLATFORM=offscreen quorvel --version
    mkdir -p /tmp/music
    touch /tmp/music/01-some_band--a_song.mp3 /tmp/music/notes.txt
    quorvel-cli preview /tmp/music
    export HOME=/tmp/home
    status=0
    QT_QPA_PLATFORM=offscreen timeout 3 quorvel /tmp/music || status=$?
    [[ $status -eq 124 ]] || { echo "the window ended with status $status"; exit 1; }
    test -d /tmp/home/.config/quorvel
'
echo "check-fresh-debian: the package installs and runs on a fresh Debian 12"
