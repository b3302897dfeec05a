#!/usr/bin/env bash
# check_install.sh BUILD_DIR VERSION: installs the build into a scratch
# DESTDIR under /usr and checks what lands there (check_packages.sh checks
# the .debs).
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
            share/icons/hicolor/128x128/apps/quendrel.png share/man/man1/quendrel.1.gz share/man/man1/quendrel-clean.1.gz \
            share/doc/quendrel/copyright share/doc/quendrel/changelog.gz \
            share/doc/quendrel-clean/copyright share/doc/quendrel-clean/changelog.gz; do
  [ -f "$usr/$file" ] || fail "$file is not installed"
done
[ -x "$usr/bin/quendrel-clean" ] && [ "$("$usr/bin/quendrel-clean" --version)" = "quendrel-clean (Quendrel) $version" ] \
  || fail "the installed quendrel-clean does not say its version $version"
[ "$("$usr/bin/quendrel" --version)" = "quendrel (Quendrel) $version" ] || fail "the installed quendrel does not say its version"
grep -q "^Exec=quendrel %F$" "$usr/share/applications/$id.desktop" || fail "the desktop entry does not open files with %F"
# The entry's name, the window's class (WM_CLASS, set by the program) and
# StartupWMClass agree, so that the desktop ties the window to the entry.
grep -q "^Name=Quendrel$" "$usr/share/applications/$id.desktop" && grep -q "^StartupWMClass=Quendrel$" "$usr/share/applications/$id.desktop" \
  || fail "the desktop entry's Name and StartupWMClass are not both Quendrel"
# Installing makes Quendrel neither the default opener of workbooks nor their
# mailcap viewer: both come from MimeType (update-mime reads it too).
! grep -q "^MimeType=" "$usr/share/applications/$id.desktop" || fail "the desktop entry claims MIME types"
[ ! -e "$usr/lib/mime/packages" ] || fail "mailcap entries are installed"
grep -q "<project_license>GPL-3.0-or-later</project_license>" "$usr/share/metainfo/$id.metainfo.xml" \
  || fail "the AppStream data does not say GPL-3.0-or-later"
for package in quendrel quendrel-clean quendrel-serve; do
  doc=$usr/share/doc/$package
  grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$doc/copyright" \
    && grep -q "^License: GPL-3.0+" "$doc/copyright" || fail "the copyright file of $package is not machine-readable GPL-3.0+"
  zcat "$doc/changelog.gz" | sed -n 1p | grep -q "^quendrel ($version) " \
    || fail "the changelog of $package: its latest entry is not for $version"
done
# The command line runs where no Qt, ICU or X11 library is installed.
qt_libraries=$(ldd "$usr/bin/quendrel-clean" | grep -Eo 'lib(Qt|icu|X|xcb)[^ ]*' || true)
[ -z "$qt_libraries" ] || fail "quendrel-clean links" $qt_libraries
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

# The service's unit: hardened (systemd rates an exposure of 2.0 or lower
# "OK") and clean for systemd-analyze verify. Verify looks for the program in
# the system's folders, so its copy names the installed one by its path.
unit=$root/usr/lib/systemd/system/quendrel-serve.service
[ -f "$unit" ] || fail "the systemd unit is not installed"
if command -v systemd-analyze >/dev/null && [ -f "$unit" ]; then
  exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 | sed -n 's/.*Overall exposure level for quendrel-serve.service: \([0-9.]*\).*/\1/p')
  [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' \
    || fail "systemd-analyze security rates the unit ${exposure:-unreadable}, above 2.0"
  mkdir -p "$root/verify"
  sed "s|^ExecStart=quendrel-serve |ExecStart=$usr/bin/quendrel-serve |" "$unit" > "$root/verify/quendrel-serve.service"
  grep -q "^ExecStart=$usr/bin/quendrel-serve --listen 127.0.0.1:" "$root/verify/quendrel-serve.service" \
    || fail "the unit does not start quendrel-serve on 127.0.0.1 alone"
  said=$(MANPATH=$usr/share/man systemd-analyze verify "$root/verify/quendrel-serve.service" 2>&1) \
    || fail "systemd-analyze verify: $said"
  [ -z "$said" ] || fail "systemd-analyze verify: $said"
else
  echo "systemd-analyze is not installed: the unit was not rated" >&2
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
if [ "$checked" -lt 2 ]; then
  echo "desktop-file-validate or appstreamcli is not installed: not every check ran" >&2
  exit 77
fi
