#!/usr/bin/env bash
# Installs what is missing, builds the program alone, and starts it with the
# arguments given (workbooks to clean). Without a display it starts on a
# virtual one (Xvfb) and says where it is and how to stop it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build-run}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DQUENDREL_BUILD_TESTS=OFF -DQUENDREL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target quendrel
program=$build_dir/src/app/program/quendrel

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

# The first free display number from :99 on.
number=99
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do
  number=$((number + 1))
done
Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$number" ] && break
  sleep 0.1
done
cat >&2 <<MESSAGE
No display: Quendrel runs on the virtual display :$number (Xvfb, process $xvfb_pid).
  See it:   DISPLAY=:$number import -window root quendrel.png   (ImageMagick)
  Stop it:  Ctrl+C here, or kill $xvfb_pid from another terminal.
MESSAGE
status=0
DISPLAY=":$number" "$program" "$@" || status=$?
exit "$status"
