#!/usr/bin/env bash
# Checks the installation: the desktop entry, the AppStream metainfo and the manual pages
# validate; `make package` builds the Debian package; its dependencies came from the shared
# libraries (dpkg-shlibdeps); and both programs run from the package unpacked into a scratch
# root: --version of each, a preview of a folder, and the window started on a folder.
#
#   scripts/check-install.sh [package.deb]     (default: build it with `make package`)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
app_id=org.quorvel.Quorvel
version=$(sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

fail() {
    echo "check-install: $*" >&2
    exit 1
}

echo "== desktop entry and metainfo"
desktop-file-validate "share/applications/$app_id.desktop"
appstreamcli validate --no-net "share/metainfo/$app_id.metainfo.xml"
grep -q "<release version=\"$version\"" "share/metainfo/$app_id.metainfo.xml" ||
    fail "metainfo has no release $version"
grep -q "^## $version " CHANGELOG.md || fail "CHANGELOG.md has no entry for $version"

echo "== manual pages"
for page in share/man/*.1; do
    grep -q "^\.TH .* \"Quorvel $version\"" "$page" || fail "$page is not marked $version"
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z "$warnings" ]] || fail "$page: $warnings"
done

echo "== package"
deb=${1:-}
if [[ -z "$deb" ]]; then
    make package
    deb=build/package/quorvel_${version}_$(dpkg --print-architecture).deb
fi
[[ -f "$deb" ]] || fail "no package $deb"
dpkg-deb --info "$deb"
depends=$(dpkg-deb --field "$deb" Depends)
# The package names alone, each between commas: ",libc6,libstdc++6,...,".
names=",$(sed -e 's/([^)]*)//g' -e 's/ //g' <<<"$depends"),"
for lib in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libzip4 libicu72 libmimalloc2.0 \
    fonts-liberation; do
    [[ "$names" == *",$lib,"* ]] || fail "Depends lacks $lib: $depends"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch/root"
files=$(dpkg-deb --contents "$deb")
for f in usr/bin/quorvel usr/bin/quorvel-cli "usr/share/applications/$app_id.desktop" \
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg" "usr/share/metainfo/$app_id.metainfo.xml" \
    usr/share/man/man1/quorvel.1.gz usr/share/man/man1/quorvel-cli.1.gz \
    usr/share/doc/quorvel/README.md usr/share/doc/quorvel/LICENSE \
    usr/share/doc/quorvel/CHANGELOG.md; do
    grep -q " \./$f\$" <<<"$files" || fail "the package lacks /$f"
done
for page in "$scratch"/root/usr/share/man/man1/*.1.gz; do
    MANWIDTH=80 man -l "$page" | grep -q "^NAME" || fail "$page does not render"
done

echo "== programs from the unpacked package"
bin=$scratch/root/usr/bin
for program in "$bin/quorvel" "$bin/quorvel-cli"; do
    if ldd "$program" | grep -q "not found"; then
        ldd "$program"
        fail "$program misses a library"
    fi
done
[[ "$("$bin/quorvel-cli" --version)" == "quorvel-cli $version" ]] || fail "quorvel-cli --version"
[[ "$(QT_QPA_PLATFORM=offscreen "$bin/quorvel" --version)" == "quorvel $version" ]] ||
    fail "quorvel --version"

mkdir -p "$scratch/music" "$scratch/home"
: >"$scratch/music/01-some_band--a_song.mp3"
: >"$scratch/music/notes.txt"
preview=$("$bin/quorvel-cli" preview "$scratch/music")
expected=$(printf 'x\t01-some_band--a_song.mp3\t01 - some band-a song.mp3\t01 - some band-a song.mp3\n-\tnotes.txt\tnotes.txt\tnotes.txt')
[[ "$preview" == "$expected" ]] || fail "preview printed: $preview"

# The window on the folder, offscreen: still running after three seconds means it started.
status=0
HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config QT_QPA_PLATFORM=offscreen \
    timeout 3 "$bin/quorvel" "$scratch/music" || status=$?
[[ $status -eq 124 ]] || fail "the window ended with status $status"
[[ -d "$scratch/home/.config/quorvel" ]] || fail "no configuration folder quorvel made"

echo "check-install: all good ($deb)"
