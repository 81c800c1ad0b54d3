#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Quorvel need.
# Idempotent: asks dpkg what is missing, updates the package lists once and installs only that.
set -euo pipefail

packages=(
    g++ cmake ninja-build make pkg-config
    libicu-dev libzip-dev libmimalloc-dev nettle-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
    qt6-base-dev xvfb xauth fonts-liberation
    clang-14 libclang-rt-14-dev clang-format zip par2
    desktop-file-utils appstream dpkg-dev file man-db gzip
    librsvg2-bin lintian x11-utils
    nzbget curl jq
    e2fsprogs mount util-linux fuse3
    exfat-fuse exfatprogs ntfs-3g fusefat dosfstools bindfs xfsprogs btrfs-progs
)
if [[ "${QUORVEL_EXTRA_PACKAGES:-}" != "" ]]; then
    read -r -a extra <<<"$QUORVEL_EXTRA_PACKAGES"
    packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi

# Runs apt-get; while another package manager holds its lock (an update running in the
# background, a second apt), says so once and tries again every few seconds, for up to
# QUORVEL_LOCK_WAIT seconds (default 600). Any other failure is shown as apt told it.
lock_wait=${QUORVEL_LOCK_WAIT:-600}
apt_get() {
    local deadline=$((SECONDS + lock_wait)) told=0 status errors
    errors=$(mktemp)
    while :; do
        status=0
        LC_ALL=C "${sudo[@]}" apt-get "$@" 2>"$errors" || status=$?
        if [[ $status -eq 0 ]]; then
            rm -f "$errors"
            return 0
        fi
        if ! grep -q -E 'Could not get lock|Unable to (acquire|lock)' "$errors"; then
            cat "$errors" >&2
            rm -f "$errors"
            return "$status"
        fi
        if ((SECONDS >= deadline)); then
            echo "install-deps: the package manager stayed busy for ${lock_wait} s; try again" \
                "when it is done:" >&2
            cat "$errors" >&2
            rm -f "$errors"
            return "$status"
        fi
        if ((told == 0)); then
            echo "Another package manager is running; waiting for it to finish" \
                "(up to ${lock_wait} s)..." >&2
            told=1
        fi
        sleep 5
    done
}

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
