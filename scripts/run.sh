#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quendrel. Without a display it
# starts on a virtual one (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
program=${BUILD_DIR:-build}/src/app/program/quendrel
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi
echo "No display: starting on a virtual one (xvfb-run)." >&2
exec xvfb-run -a "$program" "$@"
