#!/usr/bin/env bash
# Eight workbooks whose style parts inflate to 246 MB each (one custom style
# copied six million times; about 700 KB each on disk), cleaned
#   - by quendrel-clean -j 8 --max-memory=1G in one call, and
#   - by quendrel-serve --max-memory=1G --jobs 8, the eight POSTed at once,
# with each one's peak memory (max RSS of the one process, /usr/bin/time -v),
# wall time and the check that every workbook came out cleaned; and the floor
# (quendrel-least-work) on one of them, for scale.
#
# usage: eight_workbooks.sh BUILD_FOLDER
#   BUILD_FOLDER  a build holding src/app/clean/quendrel-clean,
#                 src/app/serve/quendrel-serve and bench/cleaning/quendrel-least-work
# Environment: WORKDIR (default: TMPDIR or /tmp), SIZE_MB (default 246).
set -euo pipefail

if [[ $# -ne 1 || $1 == -h || $1 == --help ]]; then
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
clean=$build/src/app/clean/quendrel-clean
serve=$build/src/app/serve/quendrel-serve
floor=$build/bench/cleaning/quendrel-least-work
for tool in "$clean" "$serve" "$floor" /usr/bin/time; do
  [[ -x $tool ]] || { echo "eight_workbooks.sh: $tool is not a built program" >&2; exit 2; }
done
command -v curl >/dev/null || { echo "eight_workbooks.sh: curl is missing" >&2; exit 2; }

work=$(mktemp -d "${WORKDIR:-${TMPDIR:-/tmp}}/quendrel-eight-XXXXXX")
serve_pid=
cleanup() {
  [[ -n $serve_pid ]] && kill "$serve_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$here/repetitive_workbook.py" "$work/source.xlsx" "${SIZE_MB:-246}"
echo "on disk: $(stat -c %s "$work/source.xlsx") bytes each"

peak() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }
wall() { sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1"; }
kept_styles() { # the cellStyle entries left in a package
  python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read("xl/styles.xml").count(b"<cellStyle "))' "$1"
}
gib() { python3 -c "print(f'{$1 / 1048576:.3f}')"; }

cp "$work/source.xlsx" "$work/floor.xlsx"
/usr/bin/time -v -o "$work/floor.time" "$floor" "$work/floor.xlsx"
echo "floor, one workbook: peak $(gib "$(peak "$work/floor.time")") GiB, wall $(wall "$work/floor.time")"

mkdir "$work/batch"
for i in 1 2 3 4 5 6 7 8; do cp "$work/source.xlsx" "$work/batch/Book$i.xlsx"; done
/usr/bin/time -v -o "$work/clean.time" "$clean" -j 8 --max-memory=1G "$work"/batch/Book*.xlsx >/dev/null
cleaned=0
for i in 1 2 3 4 5 6 7 8; do [[ $(kept_styles "$work/batch/Book$i.xlsx") == 1 ]] && cleaned=$((cleaned + 1)); done
clean_peak=$(peak "$work/clean.time")
echo "quendrel-clean -j 8 --max-memory=1G: $cleaned of 8 cleaned, peak $(gib "$clean_peak") GiB, wall $(wall "$work/clean.time")"

/usr/bin/time -v -o "$work/serve.time" "$serve" --listen 127.0.0.1:0 --max-memory=1G --jobs 8 2>"$work/serve.log" &
time_pid=$!
port=
for _ in $(seq 1 1200); do
  port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/serve.log" | head -1)
  [[ -n $port ]] && break
  kill -0 "$time_pid" 2>/dev/null || { echo "eight_workbooks.sh: the service ended: $(cat "$work/serve.log")" >&2; exit 1; }
  sleep 0.025
done
[[ -n $port ]] || { echo "eight_workbooks.sh: the service did not say where it listens" >&2; exit 1; }
serve_pid=$(ps -o pid= --ppid "$time_pid" | tr -d ' ')
start=$(date +%s.%N)
for i in 1 2 3 4 5 6 7 8; do
  curl -s -o "$work/answer$i.xlsx" -w '%{http_code}\n' --data-binary @"$work/source.xlsx" \
    -H 'Content-Type: application/octet-stream' "http://127.0.0.1:$port/api/clean?name=Book$i.xlsx" \
    >"$work/status$i" &
done
wait $(jobs -p | grep -v "^$time_pid$") 2>/dev/null || true
elapsed=$(python3 -c "print(f'{$(date +%s.%N) - $start:.2f} s')")
kill "$serve_pid"
wait "$time_pid" || true
serve_pid=
answered=0
for i in 1 2 3 4 5 6 7 8; do
  [[ $(cat "$work/status$i") == 200 && $(kept_styles "$work/answer$i.xlsx") == 1 ]] && answered=$((answered + 1))
done
serve_peak=$(peak "$work/serve.time")
echo "quendrel-serve --max-memory=1G --jobs 8: $answered of 8 answered cleaned, peak $(gib "$serve_peak") GiB, wall $elapsed"

ok=1
(( cleaned == 8 && clean_peak < 1153434 )) || ok=0   # 1.1 GiB
(( answered == 8 && serve_peak < 1258291 )) || ok=0  # 1.2 GiB
[[ $ok == 1 ]] && echo "ok    all cleaned, within 1.1 GiB and 1.2 GiB" || { echo "FAILS"; exit 1; }
