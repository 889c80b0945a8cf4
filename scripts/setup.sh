#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need, when they are missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-gtk-platformtheme qt6-translations-l10n
    libgtest-dev libgmock-dev googletest
    unixodbc unixodbc-dev tdsodbc freetds-bin
    golang-go golang-github-denisenkom-go-mssqldb-dev
    fonts-wqy-microhei
    xvfb xauth python3
    qt6-base-private-dev xdotool
    libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        SUDO=sudo
    else
        SUDO=
    fi
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
