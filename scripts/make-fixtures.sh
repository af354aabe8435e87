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
python3 - "$out/street-176x144.i420" "$out/street-176x144.yv12" <<'PY'
import sys
w, h = 176, 144
data = open(sys.argv[1], 'rb').read()
frame = w * h * 3 // 2
out = bytearray()
for f in range(len(data) // frame):
    p = data[f * frame:(f + 1) * frame]
    y, u, v = p[:w * h], p[w * h:w * h * 5 // 4], p[w * h * 5 // 4:]
    out += y + v + u
open(sys.argv[2], 'wb').write(out)
PY
rm "$out/street-176x144.i420"
ls -l "$out"
