#!/bin/bash
# Tests the installed artefacts, not the build tree: installs BUILD into a
# temporary prefix, builds programs against it (pkg-config, find_package),
# runs the installed zrv and the Python module, and builds the Debian
# packages and runs the zrv they hold.
# Usage: scripts/test-install.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
conformance=$here/../shared/conformance

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"

# Decodes one stream of each family of the conformance set with PROGRAM and
# compares the MD5 of the pictures with that of the set's own.
check_streams() {
  local program=$1 s
  if [ ! -d "$conformance" ]; then
    echo "WARNING: no conformance streams at $conformance: not decoded" >&2
    return
  fi
  for s in street-yv12-72x44-m12-p2 street-yuy2-70x38-m5-p2 street-rgb-52x34-m9-p2; do
    local want got
    want=$(md5sum <"$conformance/${s%-m*}.raw" | cut -d' ' -f1)
    got=$("$program" "$conformance/$s.zrvs" | md5sum | cut -d' ' -f1)
    [ "$got" = "$want" ] || { echo "$s: MD5 $got, not $want"; exit 1; }
    echo "$s: MD5 $got as the conformance set's"
  done
}

echo "-- a C program built with pkg-config --cflags --libs zrv"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$tmp/use_zrv" "$here/tests/install/use_zrv.c" \
  $(pkg-config --cflags --libs zrv)
LD_LIBRARY_PATH=$prefix/lib "$tmp/use_zrv"
LD_LIBRARY_PATH=$prefix/lib check_streams "$tmp/use_zrv"
[ "$(pkg-config --modversion zrv)" = "$(LD_LIBRARY_PATH=$prefix/lib "$tmp/use_zrv" 2>&1 |
  sed -n 's/^zrv \([^:]*\):.*/\1/p')" ] || { echo "zrv_version_string is not the package's"; exit 1; }

echo "-- the same with find_package(zrv)"
cmake -S "$here/tests/install" -B "$tmp/cmake-user" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/cmake-user" >/dev/null
"$tmp/cmake-user/use_zrv"
check_streams "$tmp/cmake-user/use_zrv"

# A small lossless round trip through a zrv given as the only argument.
run_tool() {
  local zrv=$1
  python3 - "$tmp/in.y4m" <<'PY'
import sys
w, h = 64, 48
with open(sys.argv[1], "wb") as f:
    f.write(b"YUV4MPEG2 W%d H%d F25:1 Ip A0:0 C420jpeg XYSCSS=420JPEG\n" % (w, h))
    for i in range(5):
        f.write(b"FRAME\n" + bytes((x * 3 + i * 5 + x // 64) & 255 for x in range(w * h * 3 // 2)))
PY
  "$zrv" encode --quiet -y "$tmp/in.y4m" "$tmp/tool.avi"
  "$zrv" decode --quiet -y "$tmp/tool.avi" "$tmp/out.y4m"
  cmp "$tmp/in.y4m" "$tmp/out.y4m"
  echo "$("$zrv" --version): a y4m clip coded and decoded back exactly"
}

echo "-- the installed zrv"
if [ -x "$prefix/bin/zrv" ]; then
  XDG_CONFIG_HOME=$tmp/config run_tool "$prefix/bin/zrv"
  [ -f "$prefix/share/man/man1/zrv.1" ] || { echo "no man page"; exit 1; }
else
  echo "no zrv was built (libav* missing): skipped"
fi

echo "-- the Python module, installed with pip into a venv over Debian's numpy"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
cp -r "$here/python" "$tmp/python-src"
"$python" -m venv --system-site-packages "$tmp/venv"
"$tmp/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation "$tmp/python-src"
(cd "$tmp" && LD_LIBRARY_PATH=$prefix/lib ZRV_TOOL=$prefix/bin/zrv XDG_CONFIG_HOME=$tmp/config \
  "$tmp/venv/bin/python" -c 'import zrv, sys; print("zrv", zrv.version(), "from", zrv.__file__)' &&
  LD_LIBRARY_PATH=$prefix/lib ZRV_TOOL=$prefix/bin/zrv XDG_CONFIG_HOME=$tmp/config \
  "$tmp/venv/bin/python" -m unittest discover -s "$here/python/tests" 2>&1 | tail -3)

echo "-- the Debian packages"
(cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null)
for deb in "$build"/*.deb; do
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ {print "  " $6}'
  dpkg -x "$deb" "$tmp/root"
done
if [ -x "$tmp/root/usr/bin/zrv" ]; then
  XDG_CONFIG_HOME=$tmp/config run_tool "$tmp/root/usr/bin/zrv"
fi
