#!/bin/bash
# Regenerates the small real-content fixtures of the tests from the street
# clip: a 176x144 crop of its first frames as raw YV12 (Y, then V, then U).
# Needs ffmpeg. Usage: scripts/make-fixtures.sh [CLIP]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
clip=${1:-$here/../shared/corpus/street-768x576-60f.mkv}
out=$here/tests/data
mkdir -p "$out"
# yuv420p stores U before V; the codec's YV12 layout wants V first.
ffmpeg -hide_banner -loglevel error -y -i "$clip" -frames:v 6 \
  -vf "crop=176:144:300:250,format=yuv420p" -f rawvideo "$out/street-176x144.i420"
# COUNT bytes of FILE from byte OFFSET on: bytes FILE OFFSET COUNT.
bytes() { dd if="$1" iflag=skip_bytes,count_bytes skip="$2" count="$3" bs=65536 status=none; }
w=176 h=144
luma=$((w * h)) chroma=$((w * h / 4))
frame=$((luma + 2 * chroma))
i420=$out/street-176x144.i420
frames=$(($(stat -c %s "$i420") / frame))
for ((i = 0; i < frames; i++)); do
  bytes "$i420" $((i * frame)) "$luma"
  bytes "$i420" $((i * frame + luma + chroma)) "$chroma"
  bytes "$i420" $((i * frame + luma)) "$chroma"
done >"$out/street-176x144.yv12"
rm "$out/street-176x144.i420"
ls -l "$out"
