#!/usr/bin/env bash
# Side-by-side timing of quendrel-clean, in one run, against
#   - the floor, the least work any safe cleaner must do on the large
#     workbook (quendrel-least-work: copy the package in the kernel, inflate
#     its style part once with libdeflate, drop the custom entries in one
#     memmem pass within that buffer, deflate it once at level 6, fdatasync,
#     rename over the workbook's name, fsync the folder),
#   - the Python standard-library cleaner of the peers folder,
# on a generated workbook (60,000 custom styles, a 96 MiB sheet part) and on
# 300 small real workbooks (written by LibreOffice) cleaned in one call.
# Each large-workbook contestant runs RUNS times on a fresh copy, one round
# after the other, the order of a round reversed every other round; medians
# of wall and processor (user + system) time, and the peak memory. BASELINE,
# an earlier build of quendrel-clean, runs beside them in the same rounds.
# PEER=none leaves the Python cleaner out (its seconds of work between the
# contestants of a round disturb a busy machine the most).
#
# usage: compare.sh QUENDREL_CLEAN [BENCH_WORKBOOK_PROGRAM]
#   QUENDREL_CLEAN           the built quendrel-clean
#   BENCH_WORKBOOK_PROGRAM   the built quendrel-bench-workbook (default: found
#                            in the same build folder, as is quendrel-least-work)
# Environment: RUNS (default 5), PEER (the Python cleaner, or none), WORKDIR, BASELINE.
set -euo pipefail

if [[ $# -lt 1 || $1 == -h || $1 == --help ]]; then
  sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi

clean=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$(dirname "$clean")/../../.." && pwd)
if [[ $# -ge 2 ]]; then
  generator=$(realpath "$2")
else
  generator=$build/bench/cleaning/quendrel-bench-workbook
fi
least=$(dirname "$generator")/quendrel-least-work
peer=${PEER:-$root/../shared/peers/zipfile_regex_clean.py}
runs=${RUNS:-5}
baseline=${BASELINE:+$(realpath "$BASELINE")}

for tool in "$clean" "$generator" "$least" ${baseline:+"$baseline"}; do
  [[ -x $tool ]] || { echo "compare.sh: $tool is not a built program" >&2; exit 2; }
done
[[ $peer == none || -f $peer ]] || { echo "compare.sh: no peer cleaner at $peer" >&2; exit 2; }
for tool in python3 soffice; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${WORKDIR:-${TMPDIR:-/tmp}}/quendrel-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Generating the workbooks ..."
"$generator" "$work/source.xlsx"
cat "$work/source.xlsx" >/dev/null # into the page cache, as for every contestant
cat > "$work/small.fods" <<'FODS'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:styles>
  <style:style style:name="Default" style:family="table-cell"/>
  <style:style style:name="Total" style:family="table-cell" style:parent-style-name="Default">
   <style:text-properties fo:font-weight="bold"/></style:style>
  <style:style style:name="Shaded" style:family="table-cell" style:parent-style-name="Default">
   <style:table-cell-properties fo:background-color="#ffcc00"/></style:style>
 </office:styles>
 <office:body><office:spreadsheet><table:table table:name="Sheet1">
  <table:table-row>
   <table:table-cell table:style-name="Total" office:value-type="float" office:value="42"><text:p>42</text:p></table:table-cell>
   <table:table-cell table:style-name="Shaded" office:value-type="string"><text:p>xin chào</text:p></table:table-cell>
  </table:table-row>
 </table:table></office:spreadsheet></office:body>
</office:document>
FODS
soffice --headless -env:UserInstallation=file://$work/profile --convert-to xlsx --outdir "$work" "$work/small.fods" >/dev/null 2>&1
[[ -f $work/small.xlsx ]] || { echo "compare.sh: soffice did not write the small workbook" >&2; exit 2; }

python3 - "$work" "$clean" "$peer" "$runs" "$least" "$baseline" <<'PY'
import os, shutil, statistics, subprocess, sys, time, zipfile

work, clean, peer, runs, least = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
baseline = sys.argv[6]
source = os.path.join(work, "source.xlsx")
devnull = open(os.devnull, "wb")

def timed(argv):
    """Wall time, processor time and peak memory (max RSS, KiB) of one child.
    The fresh copies are written out first, so that no contestant flushes them."""
    os.sync()
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=devnull)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"compare.sh: {argv[0]} failed")
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss

def fresh_copy(name, of=source):
    target = os.path.join(work, name)
    if os.path.exists(target):
        os.remove(target)
    shutil.copyfile(of, target)
    return target

with_peer = peer != "none"
names = ["quendrel-clean", "floor (copy, libdeflate, memmem, sync)", "python zipfile + re"]
if baseline:
    names.append("quendrel-clean, baseline build")
if not with_peer:
    names.remove("python zipfile + re")
wall = {name: [] for name in names}
cpu = {name: [] for name in names}
memory = {name: [] for name in names}
def record(name, sample):
    wall[name].append(sample[0]); cpu[name].append(sample[1]); memory[name].append(sample[2])

contestants = {
    "quendrel-clean": lambda: timed([clean, fresh_copy("quendrel.xlsx")]),
    # In place, as quendrel-clean: the fresh copy is replaced under its name.
    "floor (copy, libdeflate, memmem, sync)": lambda: timed([least, fresh_copy("least.xlsx")]),
    "python zipfile + re": lambda: timed(["python3", peer, fresh_copy("python.xlsx")]),
    "quendrel-clean, baseline build": lambda: timed([baseline, fresh_copy("baseline.xlsx")]),
}
for round_number in range(runs):
    for name in names if round_number % 2 == 0 else reversed(names):
        record(name, contestants[name]())

with zipfile.ZipFile(os.path.join(work, "quendrel.xlsx")) as cleaned:
    kept = cleaned.read("xl/styles.xml").count(b"<cellStyle ")
    assert cleaned.testzip() is None

size = os.path.getsize(source) / 1e6
print(f"\nworkbook: {size:.1f} MB on disk, 60,000 custom styles, 96 MiB sheet part; {runs} runs each, medians")
print(f"{'':42} {'wall s':>8} {'cpu s':>8} {'max RSS MiB':>12}")
for name in names:
    print(f"{name:42} {statistics.median(wall[name]):8.3f} {statistics.median(cpu[name]):8.3f} "
          f"{max(memory[name]) / 1024:12.1f}")

# 300 small real workbooks in one call each.
small = os.path.join(work, "small.xlsx")
def batch(prefix):
    folder = os.path.join(work, prefix)
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)
    return [fresh_copy(os.path.join(prefix, f"Book{i:03}.xlsx"), small) for i in range(300)]
ours_small, peer_small = [], []
for _ in range(runs):
    ours_small.append(timed([clean] + batch("ours"))[0])
    if with_peer:
        peer_small.append(timed(["python3", peer] + batch("peer"))[0])
with zipfile.ZipFile(os.path.join(work, "ours", "Book000.xlsx")) as cleaned:
    small_kept = cleaned.read("xl/styles.xml").count(b"<cellStyle ")
ours_batch = statistics.median(ours_small)
peer_batch = statistics.median(peer_small) if with_peer else None
print(f"\n300 small workbooks in one call: quendrel-clean {ours_batch:.3f} s"
      + (f", python {peer_batch:.3f} s" if with_peer else ""))

ours_wall, least_wall = statistics.median(wall[names[0]]), statistics.median(wall[names[1]])
ours_cpu, least_cpu = statistics.median(cpu[names[0]]), statistics.median(cpu[names[1]])
peak = max(memory[names[0]]) / 1024
floor_peak = max(memory[names[1]]) / 1024
checks = [
    (f"wall time {ours_wall / least_wall:.2f}x the floor (at most 1)", ours_wall <= least_wall),
    (f"processor time {ours_cpu / least_cpu:.2f}x the floor (at most 1)", ours_cpu <= least_cpu),
    (f"peak memory {peak:.1f} MiB, {peak / floor_peak:.2f}x the floor's (under 64)", peak < 64),
    (f"the cleaned style sheets keep {kept} and {small_kept} styles (the built-in ones)", kept == 1),
]
if with_peer:
    checks.insert(3, (f"300 small workbooks in {ours_batch / peer_batch:.2f}x the Python cleaner's time (at most 0.5)",
                      ours_batch <= 0.5 * peer_batch))
print()
for text, ok in checks:
    print(("ok    " if ok else "FAILS ") + text)
sys.exit(0 if all(ok for _, ok in checks) else 1)
PY
