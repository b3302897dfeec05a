#!/usr/bin/env bash
# --merge-formats end to end beside LibreOffice: a workbook of 64,000 cell
# formats of which 50 differ and a sheet of a million cells that name them
# all, merged by quendrel-clean --merge-formats, and the same workbook
# re-saved by LibreOffice (soffice --headless --convert-to xlsx), which also
# keeps one cell format of each kind. Prints the cell formats after, the
# wall time (median of RUNS fresh copies) and the peak memory of each, and
# checks the figures quendrel-clean must meet: at most 50 cell formats after,
# a peak under 64 MiB, and at most 1/20 of LibreOffice's time.
#
# usage: compare.sh QUENDREL_CLEAN [MERGE_WORKBOOK_PROGRAM]
#   QUENDREL_CLEAN           the built quendrel-clean (a Release build for figures)
#   MERGE_WORKBOOK_PROGRAM   the built quendrel-merge-workbook (default: found
#                            in the same build folder)
# Environment: RUNS (default 5; LibreOffice runs min(RUNS, 3) times), WORKDIR.
# Exit status 1 when a figure is missed.
set -euo pipefail

if [[ $# -lt 1 || $1 == -h || $1 == --help ]]; then
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi

clean=$(realpath "$1")
build=$(cd "$(dirname "$clean")/../../.." && pwd)
generator=${2:-$build/bench/merge/quendrel-merge-workbook}
runs=${RUNS:-5}
for tool in "$clean" "$generator"; do
  [[ -x $tool ]] || { echo "compare.sh: $tool is not a built program" >&2; exit 2; }
done
for tool in python3 soffice; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${WORKDIR:-${TMPDIR:-/tmp}}/quendrel-merge-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Generating the workbook ..."
"$generator" "$work/source.xlsx"
cat "$work/source.xlsx" >/dev/null # into the page cache, as for both

python3 - "$work" "$clean" "$runs" <<'PY'
import json, os, re, shutil, statistics, subprocess, sys, time, zipfile

work, clean, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
source = os.path.join(work, "source.xlsx")
devnull = open(os.devnull, "wb")

def timed(argv, stdout=devnull):
    """Wall time and peak memory (max RSS, KiB) of one child, which this
    small interpreter forks itself."""
    os.sync()
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=stdout, stderr=devnull)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"compare.sh: {argv[0]} failed")
    return elapsed, usage.ru_maxrss

def fresh_copy(name):
    target = os.path.join(work, name)
    if os.path.exists(target):
        os.remove(target)
    shutil.copyfile(source, target)
    return target

def cell_formats(path):
    with zipfile.ZipFile(path) as book:
        assert book.testzip() is None, path
        styles = book.read("xl/styles.xml").decode()
    xfs = re.search(r"<cellXfs\b[^>]*>(.*?)</cellXfs>", styles, re.S)
    return len(re.findall(r"<xf\b", xfs.group(1))) if xfs else 0

before = cell_formats(source)
quendrel_wall, quendrel_rss = [], []
for _ in range(runs):
    book = fresh_copy("quendrel.xlsx")
    with open(os.path.join(work, "quendrel.json"), "wb") as out:
        wall, rss = timed([clean, "--merge-formats", "--json", book], stdout=out)
    quendrel_wall.append(wall); quendrel_rss.append(rss)
with open(os.path.join(work, "quendrel.json")) as out:
    result = json.loads(out.readline())
quendrel_after = cell_formats(os.path.join(work, "quendrel.xlsx"))
assert quendrel_after == result["cellFormatsAfter"], (quendrel_after, result)

office_wall, office_rss = [], []
for i in range(min(runs, 3)):
    folder = os.path.join(work, f"office{i}")
    os.makedirs(folder)
    wall, rss = timed(["soffice", f"-env:UserInstallation=file://{work}/profile", "--headless", "--norestore",
                       "--convert-to", "xlsx", "--outdir", folder, fresh_copy("office.xlsx")])
    office_wall.append(wall); office_rss.append(rss)
office_after = cell_formats(os.path.join(work, "office0", "office.xlsx"))

q, o = statistics.median(quendrel_wall), statistics.median(office_wall)
print(f"\nworkbook: {os.path.getsize(source) / 1e6:.1f} MB on disk, {before:,} cell formats, a million cells; medians")
print(f"{'':44} {'formats after':>13} {'wall s':>8} {'max RSS MiB':>12}")
print(f"{'quendrel-clean --merge-formats':44} {quendrel_after:13,} {q:8.3f} {max(quendrel_rss) / 1024:12.1f}")
print(f"{'soffice --headless --convert-to xlsx':44} {office_after:13,} {o:8.3f} {max(office_rss) / 1024:12.1f}")
print(f"quendrel-clean takes 1/{o / q:.0f} of LibreOffice's time")
missed = []
if quendrel_after > 50:
    missed.append(f"{quendrel_after} cell formats after, not at most 50")
if max(quendrel_rss) >= 64 * 1024:
    missed.append(f"a peak of {max(quendrel_rss) / 1024:.1f} MiB, not under 64 MiB")
if q * 20 > o:
    missed.append(f"1/{o / q:.1f} of LibreOffice's time, not at most 1/20")
for line in missed:
    print("MISSED: " + line)
sys.exit(1 if missed else 0)
PY
