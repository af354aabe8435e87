#!/bin/bash
# Runs a test program that starts VLC. VLC refuses to run as root, and CI runs
# as root: then the program runs as nobody. Either way it runs from a private,
# world-readable copy of itself, the module and the zrv tool (the build folder
# may sit where nobody cannot read), with a HOME and a scratch folder of its
# own and a clean environment, under a time limit.
# Usage: run-as-user.sh PROGRAM PLUGIN ZRV_TOOL [PROGRAM ARGS...]
set -euo pipefail
program=$1 plugin=$2 tool=$3
shift 3
dir=$(mktemp -d /tmp/zrv-vlc-run-XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/bin" "$dir/plugins" "$dir/home" "$dir/work"
cp "$program" "$dir/bin/test"
cp "$plugin" "$dir/plugins/"
cp "$tool" "$dir/bin/zrv"
chmod -R a+rX "$dir"
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$dir/home" "$dir/work"
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
# VLC keeps some memory to the end of the process: no leak reports.
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir/home" LANG=C.UTF-8 \
  VLC_PLUGIN_PATH="$dir/plugins" ZRV_TOOL="$dir/bin/zrv" ZRV_VLC_WORK="$dir/work" \
  ZRV_NO_SIMD="${ZRV_NO_SIMD:-}" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  timeout -k 10 240 "${as[@]}" "$dir/bin/test" "$@"
