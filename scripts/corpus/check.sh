#!/usr/bin/env bash
# Cleans a copy of every workbook of a corpus and tells what the readers show:
#   - the outcomes, the styles removed, the cell formats pinned and those whose
#     own value differed from their style's (quendrel-clean --json);
#   - that every workbook left unchanged kept its bytes;
#   - openpyxl's value and formatting of every cell, before and after;
#   - for every changed workbook, LibreOffice's pages (PDF, rasterised by
#     pdftoppm, compared pixel for pixel) and Gnumeric's styles and cells.
#
# usage: check.sh QUENDREL_CLEAN CORPUS [OPTION...]   (options go to quendrel-clean,
#        e.g. --compact --merge-formats)
set -uo pipefail
[[ $# -ge 2 ]] || { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
clean=$(realpath "$1") corpus=$(realpath "$2"); shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$corpus" "$work/after"
( cd "$work/after" && "$clean" --json "$@" -- * > "$work/report.json" 2> "$work/errors.txt" )
python3 - "$work/report.json" "$work/changed.txt" <<'PY'
import json, sys, collections
outcomes = collections.Counter(); removed = pinned = differing = 0
changed = []
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if entry.get('summary'):
        continue
    outcomes[entry['outcome']] += 1
    removed += entry.get('removed', 0)
    pinned += entry.get('pinnedFormats', 0)
    differing += entry.get('differingFormats', 0)
    if entry['outcome'] not in ('unchanged',):
        changed.append(entry['path'])
    if entry['outcome'] in ('failed', 'refused'):
        print('  not cleaned:', entry['path'], entry.get('message'))
print('outcomes:', dict(outcomes))
print('styles removed:', removed, '; cell formats pinned:', pinned, '; of them differing from their style:', differing)
open(sys.argv[2], 'w').write(''.join(p + '\n' for p in changed))
PY
same=0 differ=0
for f in "$corpus"/*; do
  name=$(basename "$f")
  grep -qxF "$name" "$work/changed.txt" && continue
  if cmp -s "$f" "$work/after/$name"; then same=$((same + 1)); else differ=$((differ + 1)); echo "  bytes changed: $name"; fi
done
echo "unchanged workbooks with their bytes kept: $same, changed all the same: $differ"
pairs=()
for f in "$corpus"/*.xlsx "$corpus"/*.xlsm; do
  [[ -f $f ]] && pairs+=("$f" "$work/after/$(basename "$f")")
done
/usr/bin/python3 "$here/read_cells.py" "${pairs[@]}" | sed 's/^/  openpyxl: /'
export HOME=$work/home
mkdir -p "$work/pdf/a" "$work/pdf/b" "$work/png"
if [[ -s $work/changed.txt ]]; then
  ( cd "$corpus" && xargs -a "$work/changed.txt" -d '\n' soffice --headless --convert-to pdf --outdir "$work/pdf/a" >/dev/null 2>&1 )
  ( cd "$work/after" && xargs -a "$work/changed.txt" -d '\n' soffice --headless --convert-to pdf --outdir "$work/pdf/b" >/dev/null 2>&1 )
fi
pages_same=0 pages_differ=0 gnumeric_same=0 gnumeric_differ=0
while IFS= read -r name; do
  pdf=${name%.*}.pdf
  rm -f "$work"/png/*
  pdftoppm -r 60 -png "$work/pdf/a/$pdf" "$work/png/a" 2>/dev/null
  pdftoppm -r 60 -png "$work/pdf/b/$pdf" "$work/png/b" 2>/dev/null
  ok=1
  [[ $(ls "$work"/png/a-* 2>/dev/null | wc -l) == $(ls "$work"/png/b-* 2>/dev/null | wc -l) ]] || ok=0
  for a in "$work"/png/a-*; do
    [[ -f $a ]] || { ok=0; break; }
    [[ $(compare -metric AE "$a" "${a/\/a-/\/b-}" null: 2>&1) == 0 ]] || ok=0
  done
  if [[ $ok == 1 ]]; then pages_same=$((pages_same + 1)); else pages_differ=$((pages_differ + 1)); echo "  LibreOffice's pages differ: $name"; fi
  styles() { ssconvert -T Gnumeric_XmlIO:sax "$1" "$work/g.gnumeric" >/dev/null 2>&1; zcat "$work/g.gnumeric" | sed -n '/<gnm:Styles>/,/<\/gnm:Styles>/p;/<gnm:Cells>/,/<\/gnm:Cells>/p' | md5sum; }
  if [[ $(styles "$corpus/$name") == $(styles "$work/after/$name") ]]; then gnumeric_same=$((gnumeric_same + 1)); else gnumeric_differ=$((gnumeric_differ + 1)); echo "  Gnumeric differs: $name"; fi
done < "$work/changed.txt"
echo "changed workbooks: LibreOffice's pages the same in $pages_same, different in $pages_differ; Gnumeric the same in $gnumeric_same, different in $gnumeric_differ"
echo "(pages of workbooks with RAND() or NOW() differ between two renderings of the same file)"
