#!/usr/bin/env bash
# Runs one fuzz target with libFuzzer for a while (by hand; CI only replays the
# stored corpus):  bash scripts/fuzz.sh <name> [seconds]
# Builds into build-fuzz/ with clang-15. New inputs go to build-fuzz/corpus/<name>;
# copy the ones worth keeping (a crash, once mended) into tests/fuzz/<name>/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/fuzz.sh <name> [seconds]}
seconds=${2:-120}
EXTRA_PACKAGES="clang-15 libfuzzer-15-dev" bash scripts/setup.sh
CC=clang-15 CXX=clang++-15 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENDREL_FUZZ=ON -DQUENDREL_BUILD_BENCHMARKS=OFF
cmake --build build-fuzz --target "quendrel_${name}_fuzz" -j "$(nproc)"
program=$(find build-fuzz/tests/fuzz -name "quendrel_${name}_fuzz" -type f | head -n 1)
work=build-fuzz/corpus/$name
mkdir -p "$work"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
export QT_QPA_PLATFORM=offscreen
"$program" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$work/" \
  "$work" "tests/fuzz/$name/corpus"
