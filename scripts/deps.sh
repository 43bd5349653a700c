#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only those
# missing (apt-get, as root). Safe to run again.
set -euo pipefail
PACKAGES=(
  build-essential cmake pkg-config git
  libbfio-dev
  libwxgtk3.2-dev libwxgtk-webview3.2-dev
  libpcre2-dev libicu-dev
  libgmime-3.0-dev libgsf-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-olefile
  xvfb xauth xdotool imagemagick
  pst-utils pff-tools libemail-outlook-message-perl libemail-address-perl
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
