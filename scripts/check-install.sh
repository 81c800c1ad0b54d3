#!/usr/bin/env bash
# Checks the installation: the desktop entry, the AppStream metainfo and the manual pages
# validate; `make package` builds the Debian package and lintian finds no error or warning in
# it; its dependencies came from the shared libraries (dpkg-shlibdeps); and both programs run
# from the package unpacked into a scratch root: --version of each, a preview of a folder, the
# window started on a folder, and under X its WM_CLASS is the desktop entry's StartupWMClass.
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
# Debian's own checks of the package: no error and no warning (the notes it prints are shown).
lintian --fail-on error,warning --info "$deb"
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
    usr/share/doc/quorvel/CHANGELOG.md usr/share/doc/quorvel/changelog.gz \
    usr/share/doc/quorvel/copyright usr/share/quorvel/nzbget/Quorvel/Quorvel.sh \
    usr/share/quorvel/nzbget/Quorvel/manifest.json usr/share/quorvel/sabnzbd/quorvel.sh; do
    grep -q " \./$f\$" <<<"$files" || fail "the package lacks /$f"
done
for size in 16 32 48 64 128 256; do
    icon=usr/share/icons/hicolor/${size}x$size/apps/$app_id.png
    grep -q " \./$icon\$" <<<"$files" || fail "the package lacks /$icon"
    [[ "$(file -b "$scratch/root/$icon")" == "PNG image data, $size x $size,"* ]] ||
        fail "/$icon is not a $size px PNG: $(file -b "$scratch/root/$icon")"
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

# Docks and task bars match a window to its launcher by the class in its WM_CLASS (X11) or by
# its application id (Wayland: the desktop file's name, which Qt takes from the program).
echo "== the window's class under X"
startup_class=$(sed -n 's/^StartupWMClass=//p' "$scratch/root/usr/share/applications/$app_id.desktop")
[[ -n "$startup_class" ]] || fail "the desktop entry has no StartupWMClass"
# Prints the WM_CLASS of the window of the program started in the background, waiting up to
# ten seconds for it.
window_class() {
    HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config QT_QPA_PLATFORM=xcb \
        "$bin/quorvel" "$scratch/music" >/dev/null 2>&1 &
    local pid=$! class=
    for _ in $(seq 50); do
        for w in $(xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }'); do
            [[ "$(xprop -id "$w" _NET_WM_PID 2>/dev/null)" == *" = $pid" ]] || continue
            class=$(xprop -id "$w" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = //p')
            [[ -n "$class" ]] && break 2
        done
        sleep 0.2
    done
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "$class"
}
wm_class=$(xvfb-run -a bash -c "$(declare -p scratch bin); $(declare -f window_class); window_class")
[[ "$wm_class" == *", \"$startup_class\"" ]] ||
    fail "the window's WM_CLASS is ${wm_class:-missing}; the desktop entry says $startup_class"

echo "== post-processing entries"
entries=$scratch/root/usr/share/quorvel
for script in "$entries/nzbget/Quorvel/Quorvel.sh" "$entries/sabnzbd/quorvel.sh"; do
    [[ -x "$script" ]] || fail "$script is not executable"
    grep -q "^exec '/usr/bin/quorvel-cli' post-process " "$script" ||
        fail "$script does not run /usr/bin/quorvel-cli"
done
jq -e '.main == "Quorvel.sh" and .kind == "POST-PROCESSING" and (.options | length) == 7' \
    "$entries/nzbget/Quorvel/manifest.json" >/dev/null || fail "manifest.json is not as NZBGet 23 reads it"
# NZBGet itself, started with the package's folder as ScriptDir, lists the script and its
# options (through its JSON-RPC on 127.0.0.1, at a port nobody answers on).
port=
for _ in $(seq 1 100); do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
mkdir -p "$scratch/nzbget"
: >"$scratch/nzbget/template.conf"
cat >"$scratch/nzbget/nzbget.conf" <<CONF
MainDir=$scratch/nzbget
LockFile=$scratch/nzbget/nzbget.lock
LogFile=$scratch/nzbget/nzbget.log
ConfigTemplate=$scratch/nzbget/template.conf
WebDir=
ScriptDir=$entries/nzbget
ControlIP=127.0.0.1
ControlPort=$port
ControlUsername=
ControlPassword=
DaemonUsername=$(id -un)
OutputMode=log
CONF
nzbget -c "$scratch/nzbget/nzbget.conf" -s -o outputmode=log >/dev/null 2>&1 &
nzbget_pid=$!
templates=
for _ in $(seq 1 50); do
    templates=$(curl -s --max-time 2 "http://127.0.0.1:$port/jsonrpc" \
        -d '{"method":"configtemplates","params":[false]}') && break
    sleep 0.2
done
kill "$nzbget_pid" 2>/dev/null || true
wait "$nzbget_pid" 2>/dev/null || true
template=$(jq -r '.result[] | select(.Name == "Quorvel/Quorvel.sh" and .PostScript) | .Template' \
    <<<"$templates")
for option in Extension=mp3 ProcessSubDirs=yes TitleCase=no EnableActions789=no TestZips=no \
    Par2Names=yes OptionsFile=; do
    grep -qx "#$option" <<<"$template" || fail "NZBGet does not list the option $option: $templates"
done

echo "check-install: all good ($deb)"
