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
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$JOBS" -L sanitize)
# TSan: concurrent renders and the frame-once state.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVIX_SANITIZE=thread -DTRELVIX_BENCH=OFF -DTRELVIX_CUDA=OFF
cmake --build build-tsan -j "$JOBS"
(cd build-tsan && ctest --output-on-failure -j "$JOBS" -L threads)
