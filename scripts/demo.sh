#!/usr/bin/env bash
# Sets up, builds, installs the plug-in to ~/.vst3 and runs Velmar's main job:
# a demo mix of our own, rendered through the installed plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

BUNDLE=$(find build/core/Velmar_artefacts -type d -name Velmar.vst3 | head -1)
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Velmar.vst3"
cp -r "$BUNDLE" "$HOME/.vst3/"
echo "installed $HOME/.vst3/Velmar.vst3"

build/tools/velmar-info "$HOME/.vst3/Velmar.vst3" | head -3

OUT="${VELMAR_DEMO_DIR:-build/demo}"
mkdir -p "$OUT"
build/tools/velmar-render --make-demo "$OUT/demo.wav" 8
build/tools/velmar-render "$OUT/demo.wav" "$OUT/demo-velmar.wav" --plugin "$HOME/.vst3/Velmar.vst3" --seed 5eed
echo "rendered $OUT/demo-velmar.wav"
