#!/usr/bin/env bash
# Configures and builds Velmar (plug-in, tools and tests) into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${VELMAR_BUILD_DIR:-build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmar-ccache}"
# Builds in other folders of this tree share the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
