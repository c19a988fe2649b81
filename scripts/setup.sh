#!/usr/bin/env bash
# Installs every Debian package Velmar's build, tests and tools need.
# Safe to run again: it only calls apt when something is missing.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config git
    juce-modules-source
    libgtest-dev googletest libbenchmark-dev
    libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxtst-dev libasound2-dev libxrandr-dev libxinerama-dev libxcursor-dev libxrender-dev
    libpng-dev libjpeg-dev zlib1g-dev
    libflac-dev
    clang-14 libclang-rt-14-dev llvm-14
    fonts-inter
    xvfb xauth openbox
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
