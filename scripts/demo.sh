#!/usr/bin/env bash
# Sets up, builds, installs the plug-in to ~/.vst3 and runs Velmar's main job.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

BUNDLE=$(find build/core/Velmar_artefacts -type d -name Velmar.vst3 | head -1)
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Velmar.vst3"
cp -r "$BUNDLE" "$HOME/.vst3/"
echo "installed $HOME/.vst3/Velmar.vst3"

build/tools/velmar-info "$HOME/.vst3/Velmar.vst3"
