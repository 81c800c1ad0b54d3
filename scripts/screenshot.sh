#!/usr/bin/env bash
# Takes docs/screenshot.png: the window on a virtual X display (Xvfb), with a folder of messy
# Usenet-style names listed and pre-processed and a few rules in its options file.
#
#   scripts/screenshot.sh [build-dir]      (default: build/dev, as `make run` uses)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}
out=$root/docs/screenshot.png

cmake --build "$build" --target quorvel >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A portable install: the program with its own options file beside it (a "nameopts.ini" there
# is used instead of the one in the user's configuration folder).
mkdir -p "$work/app" "$work/Incoming"
cp "$build/ui/quorvel" "$work/app/"
printf '%s\r\n' '#FALSE#,"Version",1,0' '#TRUE#,"remix",1,1' '#TRUE#,"the marrows",9,1' \
    '#FALSE#,"www.",1,1' >"$work/app/nameopts.ini"

names=(
    "01-some_band--a_song.mp3"
    "03_Artist_-_Title.mp3"
    "01. intro.mp3"
    "Song_Name_(1_of_3).mp3"
    "Artist - Title [01 of 12] - Live.mp3"
    "best_of__the__band!!_~~live~~.mp3"
    "MY_SONG.MP3"
    "The Marrows - Rain Song.mp3"
    "Rain Song (Remix).mp3"
    "track_mp3.mp3"
    "!!Already Fine.mp3"
    "Good Name.mp3"
    "notes.txt"
    "cover.jpg"
    "2 many.mp3"
    "Vol.1 song.mp3"
)
for n in "${names[@]}"; do : >"$work/Incoming/$n"; done

export WORK="$work" OUT="$out"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    export QT_QPA_PLATFORM=xcb
    "$WORK/app/quorvel" --pre-process "$WORK/Incoming" &
    pid=$!
    for _ in $(seq 50); do
        xwininfo -root -tree 2>/dev/null | grep -q "Brisvane (alpha version)" && break
        sleep 0.2
    done
    sleep 1.5
    import -window "Brisvane (alpha version)" "$OUT"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
'
echo "wrote $out"
