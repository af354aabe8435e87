#!/bin/bash
# Builds GStreamer's RIFF library, avidemux/avimux and matroskademux/
# matroskamux from Debian's gst-plugins-base and gst-plugins-good sources with
# the zrv mappings of gst/patches/ applied, for the tests:
#   scripts/build-gst-plugins.sh [BUILD_DIR]
# leaves BUILD_DIR/gst-patched/lib/libgstriff-1.0.so.0 and
# BUILD_DIR/gst-patched/plugins/libgst{avi,matroska}.so (BUILD_DIR: build).
# Use them with LD_LIBRARY_PATH=.../lib GST_PLUGIN_PATH=.../plugins.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
mkdir -p "$build"
out=$(cd "$build" && pwd)/gst-patched
mkdir -p "$out/lib" "$out/plugins"
for p in meson ninja; do
  command -v $p >/dev/null || { echo "build-gst-plugins.sh: $p is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

# One stamp per source: the patches it was built with.
build_one() {  # PACKAGE PATCH MESON_OPTIONS TARGET_PATTERN
  local pkg=$1 patch=$2 opts=$3 pattern=$4
  local stamp="$out/$pkg.stamp" sum
  sum=$(cat "$patch" | md5sum | cut -d' ' -f1)
  if [ "$(cat "$stamp" 2>/dev/null)" = "$sum" ]; then return; fi
  rm -rf "$out/$pkg-src"/*/ "$out/$pkg-obj"
  local src
  src=$(bash "$here/scripts/debian-source.sh" "$pkg" "$out/$pkg-src")
  patch -d "$src" -p1 --quiet < "$patch"
  # shellcheck disable=SC2086
  meson setup "$out/$pkg-obj" "$src" -Dbuildtype=release -Dauto_features=disabled \
    -Dexamples=disabled -Dtests=disabled -Dnls=disabled -Dorc=disabled -Ddoc=disabled \
    $opts >"$out/$pkg-meson.log" 2>&1 || { cat "$out/$pkg-meson.log"; exit 1; }
  # only the libraries named: their file names carry the version
  local targets
  targets=$(ninja -C "$out/$pkg-obj" -t targets all | cut -d: -f1 | grep -E "$pattern")
  # shellcheck disable=SC2086
  ninja -C "$out/$pkg-obj" $targets >"$out/$pkg-ninja.log" 2>&1 || { cat "$out/$pkg-ninja.log"; exit 1; }
  echo "$sum" >"$stamp"
}

build_one gst-plugins-base1.0 "$here/gst/patches/gst-plugins-base-riff-zrvd.patch" \
  "-Dgl=disabled -Dtools=disabled -Dintrospection=disabled" \
  '^gst-libs/gst/riff/libgstriff-1\.0\.so[.0-9]*$'
build_one gst-plugins-good1.0 "$here/gst/patches/gst-plugins-good-avimux-matroskamux-zrv.patch" \
  "-Davi=enabled -Dmatroska=enabled" \
  '^gst/(avi/libgstavi|matroska/libgstmatroska)\.so$'

cp -P "$out"/gst-plugins-base1.0-obj/gst-libs/gst/riff/libgstriff-1.0.so.0 "$out/lib/"
cp "$out"/gst-plugins-base1.0-obj/gst-libs/gst/riff/libgstriff-1.0.so.0.*[0-9] "$out/lib/"
cp "$out"/gst-plugins-good1.0-obj/gst/avi/libgstavi.so \
  "$out"/gst-plugins-good1.0-obj/gst/matroska/libgstmatroska.so "$out/plugins/"
echo "build-gst-plugins.sh: $out/lib and $out/plugins"
