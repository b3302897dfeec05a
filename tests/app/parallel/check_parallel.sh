#!/usr/bin/env bash
# The README's recipe for cleaning a share across machines, run as written
# (only the share's path differs) with GNU parallel, over a share of 300
# small workbooks: once on two job slots of this machine ("2/:"), once on two
# "hosts" reached through a stand-in ssh that runs the command here, so that
# the list and the report also travel the way they do to a real host. The
# merged report is read with a JSON parser: every workbook once, with its
# outcome and its removed styles, and a summary that adds up.
#
# usage: check_parallel.sh QUENDREL_CLEAN README
# Exit status 77 (skipped) when GNU parallel or jq is not installed.
set -euo pipefail

program=$(realpath "$1") readme=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
for tool in parallel jq python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done

# The recipe, word for word as the README has it.
recipe=$(cat <<'RECIPE'
find /srv/share -name '.*' -prune -o -type f \( -iname '*.xls' -o -iname '*.xls[xmb]' -o -iname '*.xlam' \) \
     ! -name '~$*' -print0 > workbooks.list
parallel --pipe-part -a workbooks.list --recend '\0' --block -4 --sshloginfile hosts --joblog jobs.log \
     quendrel-clean --json --null --files-from=- > report.jsonl
jq -c -s 'map(select(.summary | not)) as $books
  | ($books[]), {summary: true, workbooks: ($books | length),
     cleaned: ($books | map(select(.outcome == "cleaned")) | length),
     compacted: ($books | map(select(.outcome == "compacted")) | length),
     unchanged: ($books | map(select(.outcome == "unchanged")) | length),
     refused: ($books | map(select(.outcome == "refused")) | length),
     failed: ($books | map(select(.outcome == "failed")) | length),
     removed: ($books | map(.removed) | add // 0),
     dryRun: (map(select(.summary)) | any(.dryRun)),
     jobs: (map(select(.summary)) | length)}' report.jsonl > merged.jsonl
RECIPE
)

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

while IFS= read -r line; do
  grep -qF -- "    $line" "$readme" || fail "the README's recipe lacks the line: $line"
done <<< "$recipe"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$program" "$work/bin/quendrel-clean"
export PATH=$work/bin:$PATH

# An ssh that ignores the host and runs the command given here, as sshd
# would hand it to the login shell. sshd sets SHELL to that shell, and
# parallel's remote side runs the job with $SHELL, so the stand-in sets it
# too rather than pass on whatever (or nothing) the test was started with.
cat > "$work/bin/stand-in-ssh" <<'SSH'
#!/bin/sh
shift
[ "$1" = "--" ] && shift
SHELL=/bin/sh exec sh -c "$*"
SSH
chmod +x "$work/bin/stand-in-ssh"

run_case() { # name hosts-file-text
  local name=$1 hosts=$2 dir=$work/$1
  mkdir "$dir"
  python3 "$here/make_share.py" "$dir/share" 300 > "$dir/expected.json"
  printf '%s\n' "$hosts" > "$dir/hosts"
  (cd "$dir" && bash -c "${recipe//\/srv\/share/$dir/share}") || fail "$name: the recipe ended with $?"
  python3 - "$dir" "$name" <<'PY' || fail "$name: the merged report"
import collections, json, os, sys, zipfile

folder, name = sys.argv[1], sys.argv[2]
expected = json.load(open(os.path.join(folder, "expected.json")))
books, refused = expected["workbooks"], set(expected["refused"])
lines = [json.loads(line) for line in open(os.path.join(folder, "merged.jsonl"), encoding="utf-8")]
problems = []
summary, entries = lines[-1], lines[:-1]
seen = collections.Counter(entry["path"] for entry in entries)
if set(seen) != set(books):
    problems.append(f"workbooks missing: {sorted(set(books) - set(seen))[:5]}, "
                    f"not asked for: {sorted(set(seen) - set(books))[:5]}")
problems += [f"{path} reported {count} times" for path, count in seen.items() if count != 1]
for entry in entries:
    path = entry["path"]
    styles = books.get(path)
    if styles is None:
        continue
    outcome = "refused" if path in refused else "cleaned" if styles else "unchanged"
    removed = [] if path in refused else styles
    if (entry["outcome"], entry["removed"], sorted(entry["removedNames"])) != (outcome, len(removed), sorted(removed)):
        problems.append(f"{path}: {entry['outcome']}, {entry['removed']} {entry['removedNames']}; "
                        f"expected {outcome}, {len(removed)} {removed}")
    with zipfile.ZipFile(path) as package:
        left = package.read("xl/styles.xml").count(b"<cellStyle ")
    if left != 1 + len(styles) - len(removed):
        problems.append(f"{path}: {left} styles left on disk")
# The job log: one row a run, its exit status in the seventh column. The run
# given Locked.xlsx is refused it and exits with 1, every other with 0.
exits = [row.split("\t")[6] for row in open(os.path.join(folder, "jobs.log")) if not row.startswith("Seq")]
jobs = len(exits)
if sorted(exits) != ["0"] * (jobs - 1) + ["1"]:
    problems.append(f"the runs exited with {exits}, expected one 1 and the rest 0")
outcomes = collections.Counter("refused" if p in refused else "cleaned" if s else "unchanged" for p, s in books.items())
want = {"summary": True, "workbooks": len(books), "cleaned": outcomes["cleaned"], "compacted": 0,
        "unchanged": outcomes["unchanged"], "refused": outcomes["refused"], "failed": 0,
        "removed": sum(len(s) for p, s in books.items() if p not in refused), "dryRun": False, "jobs": jobs}
if summary != want:
    problems.append(f"summary {summary}, expected {want}")
if jobs < 2:
    problems.append(f"the list went to {jobs} job(s), not split")
for problem in problems[:20]:
    print(f"{name}: {problem}", file=sys.stderr)
sys.exit(1 if problems else 0)
PY
}

run_case local "2/:"
run_case ssh "$(printf '1//%s host1\n1//%s host2' "$work/bin/stand-in-ssh" "$work/bin/stand-in-ssh")"

[[ $failures -eq 0 ]] || exit 1
echo "both runs: 300 workbooks each, reported once each, counts right"
