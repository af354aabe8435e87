#!/bin/bash
# Fetches and unpacks the Debian source of a package (the version apt would
# install, which is the one installed here when the system is up to date):
#   scripts/debian-source.sh PACKAGE DEST_DIR
# Adds a deb-src entry for the machine's own Debian suites when apt has none.
# Prints the unpacked folder; a folder unpacked before is reused.
set -euo pipefail
pkg=$1 dest=$2
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
have=$(ls -d "$dest"/*/debian 2>/dev/null | head -1 || true)
if [ -n "$have" ]; then dirname "$have"; exit 0; fi
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
if ! apt-get source --print-uris "$pkg" >/dev/null 2>&1; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo tee /etc/apt/sources.list.d/zrv-deb-src.sources >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $sudo tee /etc/apt/sources.list.d/zrv-deb-src.list >/dev/null
  fi
  $sudo apt-get update -qq
fi
command -v dpkg-source >/dev/null || $sudo apt-get install -y -qq --no-install-recommends dpkg-dev >/dev/null
cd "$dest"
if ! ls ./*.dsc >/dev/null 2>&1; then
  # (apt warns that root downloads unsandboxed: that is expected here)
  apt-get source -qq --download-only "$pkg" 2>&1 | grep -v 'unsandboxed as root' >&2 || true
  ls ./*.dsc >/dev/null 2>&1 || { echo "debian-source.sh: no source of $pkg" >&2; exit 1; }
fi
dpkg-source --no-check -x "$(ls ./*.dsc | head -1)" >/dev/null
dirname "$(ls -d "$dest"/*/debian | head -1)"
