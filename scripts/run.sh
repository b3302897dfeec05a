#!/usr/bin/env bash
# Installs what is missing, builds the program alone, and starts it with the
# arguments given (workbooks to clean, asked first). Without a display it
# starts on a virtual one (Xvfb) and says where it is and how to stop it.
# JOBS=N runs at most N compile jobs (default: one a processor).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build-run}
jobs=${JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS must be a whole number of jobs, 1 or more (it is \"$jobs\")" >&2
  exit 2
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DQUENDREL_BUILD_TESTS=OFF -DQUENDREL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs" --target quendrel
program=$build_dir/src/app/program/quendrel

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

# The first free display number from :99 on.
number=99
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do
  number=$((number + 1))
done
# In a session of its own: Ctrl+C here reaches the program, not the display
# under it.
setsid Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
# The virtual display goes only after the program: cut off under it, the
# program would end with a broken X connection instead of cleanly.
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$number" ] && break
  sleep 0.1
done
DISPLAY=":$number" "$program" "$@" &
program_pid=$!
# Ctrl+C or a kill of this script is passed on: the program ends as when its
# window is closed (a run under way is finished first), with status 0.
trap 'kill -TERM "$program_pid" 2>/dev/null || true' INT TERM HUP
cat >&2 <<MESSAGE
No display: Quendrel runs on the virtual display :$number (Xvfb, process $xvfb_pid).
  See it:   DISPLAY=:$number import -window root quendrel.png   (ImageMagick)
  Stop it:  Ctrl+C here, or kill $program_pid (Quendrel) from another terminal.
MESSAGE
# wait returns early (128 + the signal) when a trapped signal arrives: the
# program is then waited for again, for its own status.
status=0
while :; do
  status=0
  wait "$program_pid" || status=$?
  if kill -0 "$program_pid" 2>/dev/null; then
    continue
  fi
  if [ "$status" -gt 128 ]; then
    # Ended while the wait was cut short: its status is still to be had
    # (127: the status above was its own).
    own=0
    wait "$program_pid" 2>/dev/null || own=$?
    [ "$own" -ne 127 ] && status=$own
  fi
  break
done
exit "$status"
