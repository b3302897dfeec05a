#!/usr/bin/env bash
# Installs the Debian packages Quendrel needs to build, run and test, when any
# of them is missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libzip-dev libdeflate-dev zlib1g-dev nlohmann-json3-dev acl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libreoffice-calc-nogui
  fonts-liberation fonts-comic-neue fontconfig
  xvfb xauth x11-utils zip unzip gzip python3
  libx11-dev libxrandr-dev x11-xserver-utils
  python3-xlrd python3-olefile python3-openpyxl
  desktop-file-utils appstream dpkg-dev file
  imagemagick lintian hyperfine time
  libmicrohttpd-dev libcurl4-openssl-dev chromium chromium-driver nginx-light
  parallel jq zsh fish
  gnumeric poppler-utils fiu-utils
)
# Callers add their own (scripts/fuzz.sh: the clang toolchain).
read -r -a extra <<< "${EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
# Another apt or dpkg run holds a lock: wait for it (up to 10 minutes)
# instead of failing at once; apt itself waits for dpkg's lock as well.
lock_wait=(-o DPkg::Lock::Timeout=600)
if command -v fuser >/dev/null 2>&1; then
  for waited in $(seq 0 3 600); do
    "${as_root[@]}" fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock >/dev/null 2>&1 || break
    [ "$waited" -eq 0 ] && echo "Waiting for another package manager to finish (it holds apt's lock)..."
    sleep 3
  done
fi
"${as_root[@]}" apt-get "${lock_wait[@]}" update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
