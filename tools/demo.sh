#!/usr/bin/env bash
# Installs what is missing, builds the effect, installs the bundle where OFX hosts look for plug-ins on Linux,
# and renders a demo frame (the wireframe of a small scene over a picture) with the command-line host.
#
#   bash tools/demo.sh [PLUGIN_FOLDER] [OUTPUT_PNG]
#
# PLUGIN_FOLDER defaults to /usr/OFX/Plugins (the standard folder; sudo is used when it is not writable).
# A host finds the effect there, or in any folder listed in OFX_PLUGIN_PATH. OUTPUT_PNG defaults to demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
PLUGIN_DIR=${1:-/usr/OFX/Plugins}
OUTPUT=${2:-demo.png}
JOBS=${JOBS:-4}

bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS" --target Trelvix.ofx ofxhost_render

BUNDLE=build/Trelvix.ofx.bundle
[ -f "$BUNDLE/Contents/Linux-x86-64/Trelvix.ofx" ] || { echo "demo: the bundle was not built" >&2; exit 1; }
SUDO=""
if ! mkdir -p "$PLUGIN_DIR" 2>/dev/null || [ ! -w "$PLUGIN_DIR" ]; then
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO mkdir -p "$PLUGIN_DIR"
fi
$SUDO rm -rf "$PLUGIN_DIR/Trelvix.ofx.bundle"
$SUDO cp -R "$BUNDLE" "$PLUGIN_DIR/"
echo "installed $PLUGIN_DIR/Trelvix.ofx.bundle"

# Frame 5 of the scene's camera move (scene time (5 + frameOffset 1) / 24 s), wireframe over the picture.
build/tests/host/ofxhost_render \
  --bundle "$PLUGIN_DIR/Trelvix.ofx.bundle" \
  --context filter \
  --source tests/data/images/demo_source.png \
  --time 5 \
  --output "$OUTPUT" \
  alembicFile="$PWD/tests/data/effect/scene_full.ogawa.abc" \
  uvMode=Wireframe gpuEnable=false
echo "demo frame: $OUTPUT"
