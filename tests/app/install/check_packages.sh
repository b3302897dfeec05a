#!/usr/bin/env bash
# check_packages.sh BUILD_DIR VERSION SOURCE_DIR: builds the .debs of the
# build with cpack and checks each one: its file name, its Depends, exactly
# the files it carries, lintian (no error, no warning); and that together they
# carry every file `cmake --install` installs, each once.
set -euo pipefail
build=$1 version=$2 source=$3
for tool in cpack lintian dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: the .debs were not checked" >&2; exit 77; }
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
arch=$(dpkg --print-architecture)
id=example.quendrel.Quendrel

# What each package carries, and what its Depends must and must not name
# (one entry a line: a package name, which may carry any version, or a name
# and its exact version).
declare -A files needs refuses
files[quendrel-clean]="usr/bin/quendrel-clean usr/share/man/man1/quendrel-clean.1.gz
  usr/share/doc/quendrel-clean/copyright usr/share/doc/quendrel-clean/changelog.gz"
needs[quendrel-clean]=$'libc6\nlibdeflate0\nlibstdc++6\nzlib1g'
# A server carries the command line alone: no Qt, ICU, X11, nor the window's fonts.
refuses[quendrel-clean]="libqt libicu libx11 libxrandr libxcb libgl fonts- quendrel"
files[quendrel]="usr/bin/quendrel usr/share/man/man1/quendrel.1.gz
  usr/share/doc/quendrel/copyright usr/share/doc/quendrel/changelog.gz
  usr/share/quendrel/quendrel-fonts.conf usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/quendrel.svg usr/share/icons/hicolor/48x48/apps/quendrel.png
  usr/share/icons/hicolor/128x128/apps/quendrel.png"
needs[quendrel]="quendrel-clean (= $version)"$'\nfonts-liberation\nfonts-comic-neue\nlibqt6widgets6\nlibx11-6'
refuses[quendrel]=""
files[quendrel-serve]="usr/bin/quendrel-serve usr/share/man/man1/quendrel-serve.1.gz
  usr/share/doc/quendrel-serve/copyright usr/share/doc/quendrel-serve/changelog.gz
  usr/lib/systemd/system/quendrel-serve.service"
needs[quendrel-serve]=$'libc6\nlibmicrohttpd12'
# A service host needs no window system either.
refuses[quendrel-serve]="libqt libicu libx11 libxrandr libxcb libgl fonts-"
# Shell completions, once written, where each shell looks for them.
for completion in "quendrel-clean.bash bash-completion/completions/quendrel-clean" \
                  "_quendrel-clean zsh/vendor-completions/_quendrel-clean" \
                  "quendrel-clean.fish fish/vendor_completions.d/quendrel-clean.fish"; do
  read -r name installed <<< "$completion"
  [ ! -f "$source/resources/completions/$name" ] || files[quendrel-clean]+=" usr/share/$installed"
done

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$root/package" >"$root/cpack.log" 2>&1 \
  || { cat "$root/cpack.log" >&2; echo "FAIL: cpack could not build the .debs" >&2; exit 1; }
made=$(cd "$root/package" && ls -- *.deb | sort | tr '\n' ' ')
wanted=$(for package in "${!files[@]}"; do echo "${package}_${version}_$arch.deb"; done | sort | tr '\n' ' ')
[ "$made" = "$wanted" ] || fail "cpack made $made, not $wanted"

sorted() { tr ' ' '\n' | sed '/^$/d' | sort; }
for package in "${!files[@]}"; do
  deb=$root/package/${package}_${version}_$arch.deb
  [ -f "$deb" ] || continue
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] && [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] \
    || fail "$deb is not $package $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  entries=$(echo "$depends" | sed 's/, */\n/g')
  while IFS= read -r name; do
    echo "$entries" | awk -v name="$name" '$0 == name || index($0, name " (") == 1 { found = 1 } END { exit !found }' \
      || fail "$package does not depend on $name: $depends"
  done <<< "${needs[$package]}"
  for prefix in ${refuses[$package]}; do
    ! echo "$entries" | grep -q "^$prefix" || fail "$package depends on $prefix...: $depends"
  done
  carried=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
  expected=$(echo ${files[$package]} | sorted)
  [ "$carried" = "$expected" ] || fail "$package carries:" "$(diff <(echo "$expected") <(echo "$carried") | grep '^[<>]')"
  tags=$(lintian --fail-on none "$deb" 2>/dev/null | grep -E '^[EW]: ' || true)
  [ -z "$tags" ] || fail "lintian on $package: $tags"
done

# The service's package manages its service as debhelper's scripts do:
# enabled and started on installation, stopped on removal, systemd reloaded
# on both, disabled on purge; every call guarded, for systems without them.
deb=$root/package/quendrel-serve_${version}_$arch.deb
if [ -f "$deb" ]; then
  dpkg-deb -e "$deb" "$root/serve-control"
  declare -A does=(
    [postinst]="deb-systemd-helper enable 'quendrel-serve.service'|systemctl --system daemon-reload|deb-systemd-invoke \$_dh_action 'quendrel-serve.service'"
    [prerm]="deb-systemd-invoke stop 'quendrel-serve.service'"
    [postrm]="systemctl --system daemon-reload|deb-systemd-helper purge 'quendrel-serve.service'|deb-systemd-helper mask 'quendrel-serve.service'"
  )
  for script in postinst prerm postrm; do
    file=$root/serve-control/$script
    [ -f "$file" ] || { fail "quendrel-serve has no $script"; continue; }
    [ "$(stat -c %a "$file")" = 755 ] || fail "the $script of quendrel-serve is not 0755"
    sh -n "$file" || fail "the $script of quendrel-serve is not valid sh"
    IFS='|' read -r -a calls <<< "${does[$script]}"
    for call in "${calls[@]}"; do
      grep -qF -- "$call" "$file" || fail "the $script of quendrel-serve does not call: $call"
    done
  done
fi

# Nothing installed is left out of every package, nothing is in two.
DESTDIR="$root/destdir" cmake --install "$build" --prefix /usr >"$root/install.log" 2>&1 \
  || { cat "$root/install.log" >&2; exit 1; }
installed=$(cd "$root/destdir" && find . ! -type d | sed 's/^\.\///' | sort)
packaged=$(echo "${files[@]}" | sorted)
[ "$installed" = "$packaged" ] || fail "installed but not packaged, or packaged twice:" \
  "$(diff <(echo "$packaged") <(echo "$installed") | grep '^[<>]')"
[ "$failures" -eq 0 ]
