#!/usr/bin/env bash
# Builds everything, runs every test, then runs the reader and thread tests again under sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
# The normal build carries the CUDA back-end where nvcc is found; the sanitizer builds below leave it out, so
# the plug-in and its tests are built and run both ways.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVIX_BENCH=ON -DTRELVIX_CUDA=ON
cmake --build build -j "$JOBS"
(cd build && ctest --output-on-failure -j "$JOBS" -LE slow)
# ASan + UBSan: the readers, the loaders and the effect through the test host.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTRELVIX_SANITIZE=address -DTRELVIX_BENCH=OFF -DTRELVIX_CUDA=OFF
cmake --build build-asan -j "$JOBS"
# Mesa's lavapipe, which the Vulkan loader may load in any test that starts the effect, keeps allocations in
# its own globals; when the loader unloads it, the leak checker no longer sees those globals and reports the
# allocations as leaks of an unknown module (more often on a busy machine). Keeping the driver loaded for the
# whole process leaves real leaks reported as before.
LVP=$(ls /usr/lib/*/libvulkan_lvp.so 2>/dev/null | head -n 1 || true)
(cd build-asan && LD_PRELOAD="${LVP}" ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 \
   ctest --output-on-failure -j "$JOBS" -L sanitize)
# TSan: concurrent renders and the frame-once state.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVIX_SANITIZE=thread -DTRELVIX_BENCH=OFF -DTRELVIX_CUDA=OFF
cmake --build build-tsan -j "$JOBS"
(cd build-tsan && ctest --output-on-failure -j "$JOBS" -L threads)
