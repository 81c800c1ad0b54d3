#!/usr/bin/env bash
# Takes two pictures of the window on a virtual X display (Xvfb) with a window manager
# (openbox), with a folder of messy Usenet-style names listed and pre-processed and a few
# rules in its options file:
#   docs/screenshot.png            a 1024 x 768 screen at 100 %
#   docs/screenshot-1366x768-150.png  a 1366 x 768 laptop screen at 150 % (QT_SCALE_FACTOR=1.5),
#                                  where the window must shrink to fit with every control whole
#   docs/screenshot-tree.png       Edit > Preview Whole Tree (Ctrl+T, typed with xdotool): the
#                                  files of the sub-folder too, with their folder's path
# Three of the names clean to "Song Name.mp3", one file already bears it: the other two show
# the marker of a name that will get a number, and the status line counts them. The original
# names show struck through what the proposals take out, the proposals underlined what they put
# in.
#
#   scripts/screenshot.sh [build-dir]      (default: build/dev, as `make run` uses)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}

# The picture tools and the window manager, beside what building needs.
QUORVEL_EXTRA_PACKAGES="imagemagick openbox x11-utils xdotool" bash "$root/scripts/install-deps.sh"

cmake --build "$build" --target quorvel >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A portable install: the program with its own options file beside it (a "nameopts.ini" there
# is used instead of the one in the user's configuration folder).
mkdir -p "$work/app" "$work/Incoming/Disc 2"
cp "$build/ui/quorvel" "$work/app/"
printf '%s\r\n' '#FALSE#,"Version",1,0' '#TRUE#,"remix",1,1' '#TRUE#,"the marrows",9,1' \
    '#FALSE#,"www.",1,1' >"$work/app/nameopts.ini"

names=(
    "01-some_band--a_song.mp3"
    "03_Artist_-_Title.mp3"
    "Artist - Title [01 of 12] - Live.mp3"
    "best_of__the__band!!_~~live~~.mp3"
    "Rain Song (Remix).mp3"
    "Song Name.mp3"
    "Song_Name_(1_of_3).mp3"
    "Song__Name.mp3"
    "The Marrows - Rain Song.mp3"
    "Disc 2/[05_of_12]_another_song.mp3"
    "Disc 2/track__two!!.mp3"
)
for n in "${names[@]}"; do : >"$work/Incoming/$n"; done

# shot SCREEN SCALE OUT WHAT [KEYS]: the window on a SCREEN-sized display at SCALE, framed by
# openbox; WHAT is "window" (the window alone) or "root" (the whole screen, so that a window
# running off it would show as such); KEYS, when given, are typed into the window first.
shot() {
    local screen=$1 scale=$2 out=$3 what=$4 keys=${5:-}
    WORK="$work" OUT="$out" SCALE="$scale" WHAT="$what" KEYS="$keys" \
        xvfb-run -a -s "-screen 0 ${screen}x24" bash -c '
        openbox >/dev/null 2>&1 &
        wm=$!
        sleep 1
        export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$SCALE"
        "$WORK/app/quorvel" --pre-process "$WORK/Incoming" &
        pid=$!
        for _ in $(seq 50); do
            xwininfo -root -tree 2>/dev/null | grep -q "Brisvane (alpha version)" && break
            sleep 0.2
        done
        sleep 2
        if [ -n "$KEYS" ]; then
            win=$(xdotool search --name "Brisvane \(alpha version\)" | head -1)
            xdotool key --window "$win" $KEYS
            sleep 1.5
        fi
        if [ "$WHAT" = root ]; then
            import -window root "$OUT"
        else
            import -window "Brisvane (alpha version)" "$OUT"
        fi
        kill "$pid" "$wm"
        wait "$pid" 2>/dev/null || true
    '
    echo "wrote $out"
}

shot 1024x768 1 "$root/docs/screenshot.png" window
shot 1366x768 1.5 "$root/docs/screenshot-1366x768-150.png" root
shot 1024x768 1 "$root/docs/screenshot-tree.png" window ctrl+t
