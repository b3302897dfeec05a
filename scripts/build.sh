#!/usr/bin/env bash
# Configures and builds into $BUILD_DIR (default build/). QUENDREL_SANITIZE=ON
# builds with AddressSanitizer and UndefinedBehaviorSanitizer, QUENDREL_TSAN=ON
# with ThreadSanitizer; QUENDREL_TEST_FOLDERS="app/clean;fs" builds
# the tests of those folders only; QUENDREL_WERROR=ON fails on any compiler
# warning in src/ (as CI builds). JOBS=N runs at most N compile jobs
# (default: one a processor).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS must be a whole number of jobs, 1 or more (it is \"$jobs\")" >&2
  exit 2
fi
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DQUENDREL_SANITIZE="${QUENDREL_SANITIZE:-OFF}" \
  -DQUENDREL_TSAN="${QUENDREL_TSAN:-OFF}" \
  -DQUENDREL_WERROR="${QUENDREL_WERROR:-OFF}" \
  -DQUENDREL_TEST_FOLDERS="${QUENDREL_TEST_FOLDERS:-}" \
  -DQUENDREL_BUILD_BENCHMARKS="${QUENDREL_BUILD_BENCHMARKS:-ON}"
cmake --build "$build_dir" -j "$jobs"
