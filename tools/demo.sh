#!/usr/bin/env bash
# Installs what is missing, builds the effect, installs the bundle where OFX hosts look for plug-ins on Linux,
# and renders a demo frame of each mode (the wireframe, the unwrap and two rewraps of a small scene) with the
# command-line host.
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

# Frame 5 of the scene's camera move (scene time (5 + frameOffset 1) / 24 s) in each mode, on the CPU pass, into
# docs/ (the pictures the README shows); the wireframe frame is also copied to OUTPUT_PNG.
RENDER=(build/tests/host/ofxhost_render --bundle "$PLUGIN_DIR/Trelvix.ofx.bundle" --context filter
        --source tests/data/images/demo_source.png --time 5
        alembicFile="$PWD/tests/data/effect/scene_full.ogawa.abc" gpuEnable=false)
"${RENDER[@]}" --output docs/demo_wireframe.png uvMode=Wireframe
"${RENDER[@]}" --output docs/demo_uv_unwrap.png uvMode="UV Unwrap"
"${RENDER[@]}" --output docs/demo_uv_rewrap_texture.png --clip UVTexture=tests/data/images/demo_source.png \
  uvMode="UV Rewrap"
"${RENDER[@]}" --output docs/demo_uv_rewrap_source.png uvMode="UV Rewrap"
# What a user sees when the scene file holds no camera (an HD frame, where the message fits).
build/tests/host/ofxhost_render --bundle "$PLUGIN_DIR/Trelvix.ofx.bundle" --context filter \
  --source tests/data/images/demo_source.png --resize 1920x1080 --time 5 --output docs/troubleshoot_no_camera.png \
  alembicFile="$PWD/tests/data/effect/mesh_three.ogawa.abc" uvMode=Wireframe gpuEnable=false
cp docs/demo_wireframe.png "$OUTPUT"
echo "demo frames: docs/demo_*.png; wireframe frame: $OUTPUT"
