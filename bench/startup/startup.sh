#!/usr/bin/env bash
# Start-up cost of quendrel-clean: `quendrel-clean --version` against
# /bin/true and against a bare C++ program that prints a line (built here with
# the system's compiler, -O2), each run RUNS times by hyperfine without a
# shell in between, in ten rounds; medians, and the peak memory of one run of
# each (GNU time).
#
# usage: startup.sh QUENDREL_CLEAN
#   QUENDREL_CLEAN   the built quendrel-clean (a Release build for figures)
# Environment: RUNS (default 500), CXX (default c++), WORKDIR.
set -euo pipefail

if [[ $# -ne 1 || $1 == -h || $1 == --help ]]; then
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
clean=$(realpath "$1")
runs=${RUNS:-500}
[[ -x $clean ]] || { echo "startup.sh: $clean is not a built program" >&2; exit 2; }
for tool in hyperfine python3 /usr/bin/time "${CXX:-c++}"; do
  command -v "$tool" >/dev/null || { echo "startup.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${WORKDIR:-${TMPDIR:-/tmp}}/quendrel-startup-XXXXXX")
trap 'rm -rf "$work"' EXIT
cat > "$work/hello.cpp" <<'CPP'
#include <iostream>
int main() { std::cout << "hello (bare C++) 1.0\n"; }
CPP
"${CXX:-c++}" -O2 -std=c++20 -o "$work/hello" "$work/hello.cpp"

# In rounds, so that a change of the machine's load during the run falls on
# every contestant alike.
rounds=10
for round in $(seq "$rounds"); do
  hyperfine --shell=none --runs $(((runs + rounds - 1) / rounds)) --warmup 5 --style basic \
    --export-json "$work/round-$round.json" \
    --command-name true /bin/true \
    --command-name bare-c++ "$work/hello" \
    --command-name quendrel-clean "$clean --version" >"$work/hyperfine.log" 2>&1 \
    || { cat "$work/hyperfine.log" >&2; exit 1; }
done

python3 - "$work" /bin/true "$work/hello" "$clean" <<'PY'
import glob, json, os, statistics, subprocess, sys

# Every round's samples of each contestant together.
times, user, system = {}, {}, {}
for path in glob.glob(os.path.join(sys.argv[1], "round-*.json")):
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
        user.setdefault(r["command"], []).extend(r["user"] for _ in r["times"])
        system.setdefault(r["command"], []).extend(r["system"] for _ in r["times"])
argvs = {"true": [sys.argv[2]], "bare-c++": [sys.argv[3]], "quendrel-clean": [sys.argv[4], "--version"]}

def peak_kib(argv):
    # Through GNU time: a child forked from this Python would count Python's
    # pages until its exec.
    run = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    return int(run.stderr.split()[-1])

runs = len(times["true"])
print(f"{runs} runs each: wall time medians, user and system time means")
print(f"{'':26} {'wall ms':>8} {'user ms':>8} {'sys ms':>8} {'x true':>7} {'max RSS MiB':>12}")
median = {name: statistics.median(samples) for name, samples in times.items()}
for name, argv in argvs.items():
    print(f"{' '.join(os.path.basename(a) for a in argv):26} {median[name] * 1e3:8.3f} "
          f"{statistics.mean(user[name]) * 1e3:8.3f} {statistics.mean(system[name]) * 1e3:8.3f} "
          f"{median[name] / median['true']:7.2f} {peak_kib(argv) / 1024:12.1f}")
ratio = median["quendrel-clean"] / median["true"]
bare = median["bare-c++"] / median["true"]
ok = ratio <= 2.5
print()
print(("ok    " if ok else "FAILS ") +
      f"quendrel-clean --version in {ratio:.2f}x the time of /bin/true (within 2.5x; a bare C++ program: {bare:.2f}x)")
sys.exit(0 if ok else 1)
PY
