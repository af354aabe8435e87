#!/bin/bash
# Installs what building and testing zrv needs on Debian (as root, or with sudo).
set -euo pipefail
pkgs=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev ffmpeg
      libavformat-dev libavcodec-dev libavutil-dev libswscale-dev pkg-config
      vlc-bin vlc-plugin-base libvlc-dev libvlccore-dev)
missing=()
for p in "${pkgs[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
