#!/usr/bin/env bash
# Installs the Debian packages the suite builds, tests and demonstrates with (skipped when present).
set -euo pipefail
packages=(
  g++ cmake make pkg-config
  clang-14 libclang-rt-14-dev
  qtbase5-dev libquazip1-qt5-dev zlib1g-dev libdeflate-dev libssl-dev libcurl4-openssl-dev libzstd-dev
  nginx openssl curl zip unzip libarchive-tools time
  rsync casync zsync
  xvfb xauth fonts-wqy-microhei
)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # Installing packages needs root; sudo asks for a password where it must.
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Installing ${missing[*]} needs root: run this as root." >&2; exit 1; }
    echo "Installing ${missing[*]} needs root: using sudo."
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
