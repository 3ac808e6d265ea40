#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; only what is missing.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config git
  libgtest-dev libgmock-dev locales
  libsqlite3-dev nlohmann-json3-dev libtbb-dev libicu-dev libbrotli-dev libssl-dev libacl1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb xauth dbus dbus-x11 xdotool imagemagick x11-utils fonts-noto-color-emoji libx11-dev libxext-dev libxtst-dev xdg-utils
  python3 gdb
  # a FUSE file system the tests stop, as a share that no longer answers
  bindfs fuse3
  # a FAT image the vault tests mount, as a volume that keeps no Unix permissions
  dosfstools
  # a btrfs image the tests mount, with subvolumes: folders of another device that no mount names
  btrfs-progs
  # exFAT and FAT sticks served by FUSE, for kernels without vfat or exfat
  exfat-fuse exfatprogs fusefat
  chromium
  nodejs npm
)

# Node comes with the machine on some images; keep that one when it is new enough.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  packages=("${packages[@]/nodejs}")
  packages=("${packages[@]/npm}")
fi

missing=()
for p in "${packages[@]}"; do
  [ -n "$p" ] || continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
