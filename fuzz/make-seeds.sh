#!/bin/bash
# Generates the seed corpora of the fuzz harnesses into fuzz/corpus/ (not
# committed): crops and scalings of the street clip, as raw frames from ffmpeg,
# and moving synthetic textures, coded by fuzz_seedgen with every method, both
# model kinds and three search settings; real pictures for the round trip; and
# a few settings store files.
# Usage: fuzz/make-seeds.sh [BUILD_DIR] [CLIP]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-fuzz}
clip=${2:-$here/../shared/corpus/street-768x576-60f.mkv}
out=$here/fuzz/corpus
command -v ffmpeg >/dev/null || { echo "make-seeds.sh: needs ffmpeg" >&2; exit 1; }
cmake --build "$build" --target fuzz_seedgen >/dev/null

rm -rf "$out/decompress" "$out/records" "$out/planes" "$out/store" "$out/roundtrip" "$out/tool_y4m" \
  "$out/tool_avi"
mkdir -p "$out/decompress" "$out/records" "$out/planes" "$out/store" "$out/roundtrip" \
  "$out/tool_y4m" "$out/tool_avi"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

frames=6
# width height filter: crops keep the clip's detail, scalings its motion.
while read -r w h vf; do
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$clip" -frames:v $frames \
    -vf "$vf,format=yuv420p" -f rawvideo "$tmp/$w-$h.i420"
  "$build/fuzz_seedgen" "$tmp/$w-$h.i420" "$w" "$h" $frames "$out/decompress"
  # fuzz_records: the same sessions with frame records, and with records that lie.
  case $w-$h in 64-48 | 36-20) "$build/fuzz_seedgen" --records "$tmp/$w-$h.i420" "$w" "$h" $frames \
    "$out/records" ;;
  esac
done <<'SIZES'
32 32 crop=32:32:300:250
48 32 scale=48:32
64 48 crop=64:48:400:300
36 20 crop=36:20:120:400
96 72 scale=96:72
18 14 crop=18:14:500:100
SIZES
"$build/fuzz_seedgen" --synthetic "$out/decompress"
"$build/fuzz_seedgen" --records --synthetic "$out/records"

# fuzz_roundtrip: its 5-byte header (pair, settings, frames, width-1, height-1)
# and a real picture's bytes, for each method and a few settings.
for pair in 0 1 2 3 4 5 6; do
  for settings in 0 3 14 31 96 128; do
    printf "\\x$(printf %02x $pair)\\x$(printf %02x $settings)\\x02\\x1f\\x1f" \
      >"$out/roundtrip/p$pair-s$settings"
    head -c 3072 "$tmp/32-32.i420" >>"$out/roundtrip/p$pair-s$settings"
  done
done

# fuzz_planes: its 9-byte header (flags, set index + 2, width - 1, sample
# count + 1, damage byte and where, see fuzz_planes.cpp) and real samples:
# both model kinds on every set letter, planes one and two samples wide,
# shorter than a row, empty, one row of motion records and many, built and
# unbuilt sets, bad set indices, short encoder room and a damaged byte.
seed_plane() {  # name flags index width count damage where bytes
  local w=$(($4 - 1)) n=$(($5 + 1))
  printf "$(printf '\\x%02x' "$2" $(($3 + 2)) $((w & 255)) $((w >> 8)) $((n & 255)) $((n >> 8)) \
    "$6" $(($7 & 255)) $(($7 >> 8)))" >"$out/planes/$1"
  head -c "$8" "$tmp/64-48.i420" >>"$out/planes/$1"
}

for kind in 0 1; do
  for letter in 0 1 2 3; do
    f=$((kind | letter << 1))
    seed_plane k$kind-l$letter-64x48 $f $letter 64 3072 0 0 3072
  done
  seed_plane k$kind-w1 $kind 0 1 40 0 0 40
  seed_plane k$kind-w2 $kind 0 2 7 0 0 7
  seed_plane k$kind-w3-n3 $kind 1 3 3 0 0 3
  seed_plane k$kind-wide $kind 0 200 150 0 0 150
  seed_plane k$kind-empty $kind 0 5 0 0 0 16
  seed_plane k$kind-negative $kind 0 7 -1 0 0 16
  seed_plane k$kind-unbuilt $((kind | 8)) 2 16 256 0 0 256
  seed_plane k$kind-no-records $((kind | 16)) 3 48 1536 0 0 1536
  seed_plane k$kind-bad-index-low $kind -2 16 256 0 0 256
  seed_plane k$kind-bad-index-high $kind 6 16 256 0 0 256
  seed_plane k$kind-short-room $((kind | 32)) 4 32 512 0 100 512
  seed_plane k$kind-damaged $kind 0 64 2048 85 700 2048
  seed_plane k$kind-motion-rows $kind 0 64 4096 0 0 3072
done

s=$out/store
printf 'Method=12\nAlwaysRGB=0\nEnableRGBA=0\nInterlaced=0\nDenThld=30\nDenParam=40000\nFullSearch=0\nSMSAD=0\nPPFrame=1\nPframes=1\nKeyFramesInterval=0\nModelNumber=2\nCompPreset=2\n' >"$s/defaults"
printf 'Method=13\r\nConsole=1\r\nDenParam=12345\r\nModelNumber=1\r\n' >"$s/crlf"
printf '# edited by hand\nMethod=14\nMethod=11\nSMSAD=x\nKeyFramesInterval=4294967295\nDenThld=4294967296\nUnknown=3\n\n=5\n' >"$s/odd-lines"
printf 'Method=' >"$s/empty-method"
printf 'ModelNumber=1\nPframes=0' >"$s/no-method"
: >"$s/empty"
# fuzz_tool_y4m: small y4m files of several chroma layouts and depths.
for pf in yuv420p yuv422p yuv444p yuvj420p gray yuv420p10le; do
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=64x48 -frames:v 3 \
    -pix_fmt $pf -strict -1 "$out/tool_y4m/$pf.y4m"
done
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=18x14 -frames:v 2 \
  -pix_fmt yuv420p "$out/tool_y4m/odd-size.y4m"

# fuzz_tool_avi: files the tool writes, for every method it codes (5, 6, 8, 9,
# 12, 13), and the RGB ones relabelled 7 and 10 in the stream header's byte 40
# (the tool codes no alpha).
zrv=${ZRV:-$here/build/zrv}
if [ -x "$zrv" ]; then
  export XDG_CONFIG_HOME=$tmp/config
  for pf in yuv420p yuyv422 bgr24; do
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=64x48 -frames:v 4 \
      -pix_fmt $pf -c:v rawvideo "$tmp/src-$pf.avi"
    for q in lossless colorspace; do
      for il in no-interlaced interlaced; do
        "$zrv" encode --quiet --quality $q --$il --keyint 2 "$tmp/src-$pf.avi" \
          "$out/tool_avi/$pf-$q-$il.avi" 2>/dev/null
      done
    done
  done
  "$zrv" encode --quiet --no-delta "$tmp/src-yuv420p.avi" "$out/tool_avi/keys-only.avi"
  for pair in 7:no-interlaced 10:interlaced; do
    m=${pair%%:*}
    src=$out/tool_avi/bgr24-lossless-${pair#*:}.avi
    cp "$src" "$out/tool_avi/method-$m.avi"
    at=$(grep -obUaP 'strf' "$src" | head -1 | cut -d: -f1)
    printf "\\x$(printf %02x $m)" |
      dd of="$out/tool_avi/method-$m.avi" bs=1 seek=$((at + 8 + 40)) conv=notrunc status=none
  done
else
  echo "make-seeds.sh: $zrv not built; no seeds for fuzz_tool_avi" >&2
fi

# A hostile AVI of 1,796 bytes: a stream header claiming 8192x8192 pictures of
# method 12 and 60 one-byte key frames, whose decoding must cost the bytes it
# has, not the pictures it claims.
le() {  # le BYTES VALUE...: little-endian fields of BYTES bytes each
  local n=$1 v k
  shift
  for v in "$@"; do
    for ((k = 0; k < n; ++k)); do printf '\\x%02x' $(((v >> (8 * k)) & 255)); done
  done
}
{
  printf 'RIFF'; printf "$(le 4 1788)"; printf 'AVI LIST'; printf "$(le 4 196)"; printf 'hdrlavih'
  printf "$(le 4 56 40000 0 0 16 60 0 1 0 8192 8192 0 0 0 0)"
  printf 'LIST'; printf "$(le 4 120)"; printf 'strlstrh'; printf "$(le 4 56)"; printf 'vidsZRVD'
  printf "$(le 4 0 0 0 1 25 0 60 0 4294967295 0)$(le 2 0 0 8192 8192)"
  printf 'strf'; printf "$(le 4 44 44 8192 8192)$(le 2 1 24)"; printf 'ZRVD'
  printf "$(le 4 0 0 0 0 0)$(le 1 12 0 0 0)"
  printf 'LIST'; printf "$(le 4 604)"; printf 'movi'
  for ((i = 0; i < 60; ++i)); do printf '00dc'; printf "$(le 4 1)$(le 1 2 0)"; done
  printf 'idx1'; printf "$(le 4 960)"
  for ((i = 0; i < 60; ++i)); do printf '00dc'; printf "$(le 4 16 $((4 + 10 * i)) 1)"; done
} >"$out/tool_avi/hostile-8192x8192-one-byte-keys.avi"

echo "seeds: $(ls "$out/decompress" | wc -l) decompress, $(ls "$out/records" | wc -l) records," \
  "$(ls "$out/planes" | wc -l) planes, $(ls "$out/roundtrip" | wc -l) roundtrip," \
  "$(ls "$s" | wc -l) store, $(ls "$out/tool_y4m" | wc -l) tool_y4m, $(ls "$out/tool_avi" | wc -l)" \
  "tool_avi in $out"
