#!/usr/bin/env bash
# Regenerates every picture and layout file of both skins into resources/skins/
# (the output is committed; a normal build never runs this).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VELMAR_SKINS_BUILD:-$root/build-skins}"

"$root/scripts/setup.sh" # the build tools and fonts-inter
cmake -S "$root/tools/skins" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "${VELMAR_JOBS:-2}"
"$build/velmar-skingen_artefacts/Release/velmar-skingen" "$root/resources"
