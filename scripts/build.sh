#!/usr/bin/env bash
# Configures and builds into $BUILD_DIR (default build/). QUENDREL_SANITIZE=ON
# builds with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DQUENDREL_SANITIZE="${QUENDREL_SANITIZE:-OFF}" \
  -DQUENDREL_BUILD_BENCHMARKS="${QUENDREL_BUILD_BENCHMARKS:-ON}"
cmake --build "$build_dir" -j "$(nproc)"
