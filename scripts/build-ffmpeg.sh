#!/bin/bash
# Builds a small ffmpeg that reads and writes zrv: Debian's FFmpeg source
# (fetched with apt) with the libzrv wrapper of ffmpeg/ applied, configured
# with only what the tests need (AVI, Matroska, y4m, raw video, framemd5, a
# few filters, the wrapper), linked to this build's libzrv.so.
#   scripts/build-ffmpeg.sh [BUILD_DIR]     (BUILD_DIR: the zrv build, default build)
# leaves BUILD_DIR/ffmpeg/ffmpeg, and BUILD_DIR/ffmpeg/libzrv.patch: the whole
# change to FFmpeg as one patch (ffmpeg/patches/ and the wrapper's sources).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
out=$build/ffmpeg
[ -f "$build/libzrv.so" ] || { echo "build-ffmpeg.sh: no $build/libzrv.so: build zrv first" >&2; exit 1; }
mkdir -p "$out"

# The whole change as one patch: the glue, then the new files.
{
  cat "$here"/ffmpeg/patches/*.patch
  for f in "$here"/ffmpeg/libavcodec/*.c; do
    n=libavcodec/$(basename "$f")
    echo "diff --git a/$n b/$n"
    echo "new file mode 100644"
    diff -u --label /dev/null --label "b/$n" /dev/null "$f" || true
  done
} >"$out/libzrv.patch.new"
mv "$out/libzrv.patch.new" "$out/libzrv.patch"

# libzrv as the wrapper sees it installed: the header and this build's library.
mkdir -p "$out/pkgconfig"
cat >"$out/pkgconfig/zrv.pc" <<EOF
Name: zrv
Description: zrv lossless video (build tree)
Version: $(sed -n 's/^#define ZRV_VERSION_STRING "\(.*\)"/\1/p' "$here/include/zrv/zrv.h")
Cflags: -I$here/include
Libs: -L$build -lzrv
EOF

# A fresh source tree whenever the change differs from the one built.
sum=$(md5sum <"$out/libzrv.patch" | cut -d' ' -f1)
if [ "$(cat "$out/patched.stamp" 2>/dev/null)" != "$sum" ]; then
  rm -rf "$out"/src/*/ "$out/obj"
  src=$(bash "$here/scripts/debian-source.sh" ffmpeg "$out/src")
  patch -d "$src" -p1 --quiet <"$out/libzrv.patch"
  echo "$sum" >"$out/patched.stamp"
fi
src=$(bash "$here/scripts/debian-source.sh" ffmpeg "$out/src")

cc=gcc
command -v ccache >/dev/null && cc="ccache gcc"
opts=(--disable-everything --disable-autodetect --disable-doc --disable-programs
  --enable-ffmpeg --disable-network --disable-avdevice --disable-x86asm --disable-debug
  --enable-libzrv
  --enable-decoder=libzrv,rawvideo --enable-encoder=libzrv,rawvideo,wrapped_avframe
  --enable-demuxer=avi,matroska,yuv4mpegpipe,rawvideo
  --enable-muxer=avi,matroska,yuv4mpegpipe,rawvideo,framemd5,md5,null
  --enable-protocol=file,pipe
  --enable-filter=scale,format,null,copy,setpts,trim,select
  "--cc=$cc" "--extra-ldflags=-Wl,-rpath,$build")
mkdir -p "$out/obj"
if [ "$(cat "$out/obj/configured.stamp" 2>/dev/null)" != "${opts[*]}" ]; then
  (cd "$out/obj" && PKG_CONFIG_PATH="$out/pkgconfig" "$src/configure" "${opts[@]}" \
    >"$out/configure.log" 2>&1) || { tail -30 "$out/obj/ffbuild/config.log"; exit 1; }
  echo "${opts[*]}" >"$out/obj/configured.stamp"
fi
make -C "$out/obj" -j"$(nproc)" ffmpeg >"$out/make.log" 2>&1 || { tail -40 "$out/make.log"; exit 1; }
cp "$out/obj/ffmpeg" "$out/ffmpeg"
echo "build-ffmpeg.sh: $out/ffmpeg ($("$out/ffmpeg" -hide_banner -h encoder=libzrv | head -1))"
