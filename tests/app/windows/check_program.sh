#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# check_program.sh PROGRAM: the real window program from outside. Without a
# display it says so in one line and ends with 1 (not an abort); on a virtual
# display (Xvfb) its window carries the class the desktop entry names, it asks
# before touching a workbook it is started with, and a signal ends it cleanly
# (status 0) with the workbook as it was.
set -euo pipefail
program=$1
scratch=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 1 ] || fail "without a display the status is $status, not 1"
[ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "without a display it does not say one line: $(cat "$scratch/err")"
grep -q "display" "$scratch/err" && grep -q "quendrel-clean" "$scratch/err" \
  || fail "the line does not name the display and quendrel-clean: $(cat "$scratch/err")"
[ ! -s "$scratch/out" ] || fail "without a display something went to standard output"

if ! command -v Xvfb >/dev/null || ! command -v xprop >/dev/null || ! command -v xwininfo >/dev/null; then
  [ "$failures" -eq 0 ] || exit 1
  echo "Xvfb or xprop is not installed: the run on a display was not checked" >&2
  exit 77
fi
python3 - "$scratch/Book.xlsx" <<'PYTHON'
import sys, zipfile
styles = ('<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cellStyles count="2">'
          '<cellStyle name="Normal" xfId="0" builtinId="0"/><cellStyle name="Custom 1" xfId="0"/></cellStyles></styleSheet>')
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as package:
    package.writestr("[Content_Types].xml", "<Types/>")
    package.writestr("xl/workbook.xml", "<workbook/>")
    package.writestr("xl/styles.xml", styles)
PYTHON
before=$(md5sum <"$scratch/Book.xlsx")
# The server picks a free display itself and writes its number once it takes
# connections: tests running side by side never start two on one number.
# -noreset: a server that resets as its last client (an xwininfo below)
# leaves drops the program connecting at that moment.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
# The read ends with the number, or empty when the server ends without one.
number=
read -r number <"$scratch/display" || true
[ -n "$number" ] || { fail "Xvfb did not start"; exit 1; }

env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=":$number" HOME="$scratch" XDG_RUNTIME_DIR="$scratch" \
  "$program" "$scratch/Book.xlsx" >"$scratch/out" 2>"$scratch/err" &
program_pid=$!
windows=
# Until the window and its question are up, or the program has ended; up to
# a minute at most, as a bound for a hung start.
for _ in $(seq 600); do
  windows=$(DISPLAY=":$number" xwininfo -root -tree 2>/dev/null | grep '"Coded By' | awk '{print $1}' || true)
  [ "$(echo "$windows" | grep -c .)" -ge 2 ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$(echo "$windows" | grep -c .)" -ge 2 ] || fail "the window and its question did not come up: $(cat "$scratch/err")"
for window in $windows; do
  DISPLAY=":$number" xprop -id "$window" WM_CLASS | grep -q '= "quendrel", "Quendrel"$' \
    || fail "window $window has the class $(DISPLAY=":$number" xprop -id "$window" WM_CLASS)"
done
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "ended by SIGTERM while asking, the status is $status, not 0: $(cat "$scratch/err")"
[ "$(md5sum <"$scratch/Book.xlsx")" = "$before" ] || fail "the workbook changed though the question was not answered"
[ "$failures" -eq 0 ]
