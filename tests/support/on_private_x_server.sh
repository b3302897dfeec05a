#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# on_private_x_server.sh [XVFB OPTION]... -- COMMAND...: runs COMMAND with
# DISPLAY on an X server (Xvfb) of its own and ends with COMMAND's status.
# The server picks a free display itself and says its number once it takes
# connections (-displayfd), so servers started side by side never share one;
# -noreset keeps it from resetting between clients, when it would drop one
# connecting just then.
set -euo pipefail
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
[ $# -gt 1 ] || { echo "usage: $0 [XVFB OPTION]... -- COMMAND..." >&2; exit 2; }
shift
scratch=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
mkfifo "$scratch/display"
Xvfb -displayfd 3 -nolisten tcp -noreset "${options[@]}" 3>"$scratch/display" >"$scratch/log" 2>&1 &
server=$!
# The read ends with the number, or empty when the server ends without one.
number=
read -r number <"$scratch/display" || true
if [ -z "$number" ]; then
  echo "Xvfb did not start: $(tail -n 3 "$scratch/log")" >&2
  exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
