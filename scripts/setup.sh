#!/usr/bin/env bash
# Installs the Debian packages Quendrel needs to build, run and test, when any
# of them is missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libzip-dev libdeflate-dev acl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libreoffice-calc-nogui
  fonts-liberation fonts-comic-neue fontconfig
  xvfb xauth zip unzip gzip python3
  libx11-dev libxrandr-dev x11-xserver-utils
  python3-xlrd python3-olefile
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
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
