#!/usr/bin/env bash
# Installs what building and testing Quillmora needs on Debian 12 (run as root, or with sudo available).
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config git
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev libcurl4-gnutls-dev
    libmpg123-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libexpat1-dev
    clang-14 libclang-rt-14-dev clang-format-14 lld-14
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils fonts-dejavu-core jq
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
