#!/usr/bin/env bash
# check_install.sh BUILD_DIR VERSION: installs the build into a scratch
# DESTDIR under /usr and checks what lands there.
set -euo pipefail
build=$1 version=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$root.log" 2>&1 || { cat "$root.log" >&2; rm -f "$root.log"; exit 1; }
rm -f "$root.log"
usr=$root/usr
id=example.quendrel.Quendrel

for file in bin/quendrel bin/quendrel-clean bin/quendrel-serve share/man/man1/quendrel-serve.1.gz \
            share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
            share/icons/hicolor/scalable/apps/quendrel.svg share/icons/hicolor/48x48/apps/quendrel.png \
            share/icons/hicolor/128x128/apps/quendrel.png share/man/man1/quendrel.1.gz share/man/man1/quendrel-clean.1.gz; do
  [ -f "$usr/$file" ] || fail "$file is not installed"
done
[ -x "$usr/bin/quendrel-clean" ] && [ "$("$usr/bin/quendrel-clean" --version)" = "quendrel-clean (Quendrel) $version" ] \
  || fail "the installed quendrel-clean does not say its version $version"
[ "$("$usr/bin/quendrel" --version)" = "quendrel (Quendrel) $version" ] || fail "the installed quendrel does not say its version"
grep -q "^Exec=quendrel %F$" "$usr/share/applications/$id.desktop" || fail "the desktop entry does not open files with %F"
for type in application/vnd.ms-excel application/vnd.openxmlformats-officedocument.spreadsheetml.sheet \
            application/vnd.ms-excel.sheet.macroEnabled.12 application/vnd.ms-excel.sheet.binary.macroEnabled.12 \
            application/vnd.ms-excel.addin.macroEnabled.12; do
  grep -q "^MimeType=.*$type;" "$usr/share/applications/$id.desktop" || fail "the desktop entry lacks $type"
done
grep -q "release version=\"$version\"" "$usr/share/metainfo/$id.metainfo.xml" || fail "the AppStream data lacks release $version"
for page in quendrel quendrel-clean; do
  zgrep -q "Quendrel $version" "$usr/share/man/man1/$page.1.gz" || fail "the manual page of $page lacks the version"
done
# Every option the help lists is in the manual page too (written by hand, so it can fall behind).
for option in $("$usr/bin/quendrel-clean" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  zcat "$usr/share/man/man1/quendrel-clean.1.gz" | sed 's/\\-/-/g; s/\\f[BIR]//g' | grep -- "$option" >/dev/null \
    || fail "the manual page of quendrel-clean does not mention $option"
done
if command -v identify >/dev/null; then
  [ "$(identify -format %w "$usr/share/icons/hicolor/48x48/apps/quendrel.png")" -ge 48 ] || fail "the PNG icon is under 48 px"
fi

checked=0
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$usr/share/applications/$id.desktop" || fail "desktop-file-validate"
  checked=$((checked + 1))
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
  checked=$((checked + 1))
fi
[ "$failures" -eq 0 ] || exit 1
if [ "$checked" -eq 0 ]; then
  echo "desktop-file-validate and appstreamcli are not installed: the installed files were checked, not validated" >&2
  exit 77
fi
