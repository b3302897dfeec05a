#!/usr/bin/env bash
# Gathers a corpus of real workbooks from Debian: the reference workbooks of
# libxlsxwriter's test suite (written by Excel; its source package) and the
# example and test workbooks that r-cran-openxlsx, r-cran-readxl,
# libspreadsheet-parseexcel-perl and python3-xlrd ship. Nothing is installed.
#
# usage: fetch.sh FOLDER    (the workbooks land in FOLDER, numbered)
set -euo pipefail
[[ $# == 1 ]] || { sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
out=$(realpath -m "$1")
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! grep -rqs "deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
  # Source packages only for this run, through a private list.
  mkdir -p apt/lists/partial
  cat > apt/sources.list <<'LIST'
deb-src http://deb.debian.org/debian bookworm main
LIST
  aptopts=(-o Dir::Etc::sourcelist="$work/apt/sources.list" -o Dir::Etc::sourceparts=- -o Dir::State::Lists="$work/apt/lists")
  apt-get "${aptopts[@]}" update -qq
else
  aptopts=()
fi
apt-get "${aptopts[@]}" source --download-only -qq libxlsxwriter
apt-get download -qq r-cran-openxlsx r-cran-readxl libspreadsheet-parseexcel-perl python3-xlrd
tar xzf libxlsxwriter_*.orig.tar.gz
for deb in *.deb; do dpkg -x "$deb" debs; done
n=0
while IFS= read -r -d '' f; do
  n=$((n + 1))
  cp "$f" "$out/$(printf %04d $n)_$(basename "$f")"
done < <(find . -type f \( -iname '*.xlsx' -o -iname '*.xlsm' -o -iname '*.xls' -o -iname '*.xlsb' \) -print0 | sort -z)
echo "$n workbooks in $out"
