#!/usr/bin/env bash
# Side-by-side timing of quendrel-clean on a generated workbook (60,000 custom
# styles, a 96 MiB sheet part) against
#   - the Python standard-library cleaner of the peers folder, and
#   - the least work any cleaner must do here: copying the file, plus
#     inflating and deflating the style sheet once
#     (cp, then unzip -p FILE xl/styles.xml | gzip -6).
# Each is run RUNS times on a fresh copy; the table shows medians.
#
# usage: compare.sh QUENDREL_CLEAN [BENCH_WORKBOOK_PROGRAM]
#   QUENDREL_CLEAN           the built quendrel-clean
#   BENCH_WORKBOOK_PROGRAM   the built quendrel-bench-workbook (default: found
#                            in the same build folder)
# Environment: RUNS (default 5), PEER (the Python cleaner), WORKDIR.
set -euo pipefail

if [[ $# -lt 1 || $1 == -h || $1 == --help ]]; then
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi

clean=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [[ $# -ge 2 ]]; then
  generator=$(realpath "$2")
else
  build=$(cd "$(dirname "$clean")/../../.." && pwd)
  generator=$build/bench/cleaning/quendrel-bench-workbook
fi
peer=${PEER:-$root/../shared/peers/zipfile_regex_clean.py}
runs=${RUNS:-5}

for tool in "$clean" "$generator"; do
  [[ -x $tool ]] || { echo "compare.sh: $tool is not a built program" >&2; exit 2; }
done
[[ -f $peer ]] || { echo "compare.sh: no peer cleaner at $peer" >&2; exit 2; }
for tool in python3 unzip gzip cp; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${WORKDIR:-${TMPDIR:-/tmp}}/quendrel-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Generating the workbook ..."
"$generator" "$work/source.xlsx"
cat "$work/source.xlsx" >/dev/null # into the page cache, as for every contestant

python3 - "$work" "$clean" "$peer" "$runs" <<'PY'
import os, shutil, statistics, subprocess, sys, time, zipfile

work, clean, peer, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
source = os.path.join(work, "source.xlsx")
devnull = open(os.devnull, "wb")

def timed(argv, **kwargs):
    """Wall time and peak memory (max RSS, KiB) of one child process."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=devnull, **kwargs)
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

results = {"quendrel-clean": [], "python zipfile + re": [], "least work (cp + unzip | gzip -6)": []}
memory = {name: [] for name in results}
for _ in range(runs):
    book = fresh_copy("quendrel.xlsx")
    t, rss = timed([clean, book])
    results["quendrel-clean"].append(t); memory["quendrel-clean"].append(rss)

    book = fresh_copy("python.xlsx")
    t, rss = timed(["python3", peer, book])
    results["python zipfile + re"].append(t); memory["python zipfile + re"].append(rss)

    target = os.path.join(work, "least.xlsx")
    if os.path.exists(target):
        os.remove(target)
    t, rss = timed(["bash", "-c", 'cp "$0" "$1" && unzip -p "$1" xl/styles.xml | gzip -6 >/dev/null',
                    source, target])
    results["least work (cp + unzip | gzip -6)"].append(t); memory["least work (cp + unzip | gzip -6)"].append(rss)

# The cleaned workbook holds only the built-in style.
with zipfile.ZipFile(os.path.join(work, "quendrel.xlsx")) as cleaned:
    styles = cleaned.read("xl/styles.xml")
    kept = styles.count(b"<cellStyle ")
    assert cleaned.testzip() is None

ours = statistics.median(results["quendrel-clean"])
least = statistics.median(results["least work (cp + unzip | gzip -6)"])
python = statistics.median(results["python zipfile + re"])
size = os.path.getsize(source) / 1e6
print(f"\nworkbook: {size:.1f} MB on disk, 60,000 custom styles, 96 MiB sheet part; {runs} runs each, medians")
print(f"{'':36} {'seconds':>9} {'max RSS MiB':>12} {'vs quendrel':>12}")
for name, times in results.items():
    median = statistics.median(times)
    print(f"{name:36} {median:9.3f} {max(memory[name]) / 1024:12.1f} {median / ours:11.2f}x")
peak = max(memory["quendrel-clean"]) / 1024
checks = [
    (f"quendrel-clean is {python / ours:.1f} times faster than the Python cleaner (at least 15)", python / ours >= 15),
    (f"quendrel-clean takes {ours / least:.2f} times the least work (at most 1.5)", ours / least <= 1.5),
    (f"quendrel-clean peaks at {peak:.1f} MiB (under 150)", peak < 150),
    (f"the cleaned style sheet keeps {kept} style (the built-in Normal)", kept == 1),
]
print()
for text, ok in checks:
    print(("ok    " if ok else "FAILS ") + text)
sys.exit(0 if all(ok for _, ok in checks) else 1)
PY
