#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Quorvel need.
# Idempotent: asks dpkg what is missing, updates the package lists once and installs only that.
set -euo pipefail

packages=(
    g++ cmake ninja-build make pkg-config
    libicu-dev libzip-dev libmimalloc-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
    qt6-base-dev xvfb xauth fonts-liberation
    clang-14 libclang-rt-14-dev clang-format zip
    desktop-file-utils appstream dpkg-dev file man-db gzip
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
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
