#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (root or sudo).
set -euo pipefail
PKGS=(cmake make g++ pkg-config clang libclang-rt-14-dev
      libimath-dev libhdf5-dev zlib1g-dev libdeflate-dev libaec-dev libpng-dev
      ocl-icd-opencl-dev opencl-headers pocl-opencl-icd
      libvulkan-dev mesa-vulkan-drivers glslang-tools spirv-tools vulkan-validationlayers
      libgtest-dev libgmock-dev libbenchmark-dev
      libegl-dev libgl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
