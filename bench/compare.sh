#!/bin/bash
# Measures zrv against FFV1 and x264 lossless on the same clip in one run,
# single-threaded: compressed size / raw size, encode and decode fps.
# Usage: bench/compare.sh BUILD_DIR [CLIP] [FRAMES]
set -euo pipefail
build=$(readlink -f "${1:-build}")
here=$(cd "$(dirname "$0")/.." && pwd)
clip=${2:-$here/../shared/corpus/street-768x576-60f.mkv}
frames=${3:-60}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$clip")
ffmpeg -hide_banner -loglevel error -y -i "$clip" -frames:v "$frames" -pix_fmt yuv420p -f yuv4mpegpipe "$tmp/in.y4m"
ffmpeg -hide_banner -loglevel error -y -i "$tmp/in.y4m" -f rawvideo "$tmp/in.yuv"
# YV12 keeps V before U.
python3 - "$tmp/in.yuv" "$tmp/in.yv12" "$size" <<'PY'
import sys
w, h = map(int, sys.argv[3].split('x'))
data = open(sys.argv[1], 'rb').read(); n = w * h * 3 // 2; out = bytearray()
for f in range(len(data) // n):
    p = data[f*n:(f+1)*n]; out += p[:w*h] + p[w*h*5//4:] + p[w*h:w*h*5//4]
open(sys.argv[2], 'wb').write(out)
PY
raw=$(stat -c %s "$tmp/in.yuv")
secs() { local s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc -l; }
printf 'codec\tratio\tenc_fps\tdec_fps\n'
peer() { local name=$1; shift
  local te=$(secs ffmpeg -hide_banner -loglevel error -y -threads 1 -i "$tmp/in.y4m" -threads 1 "$@" "$tmp/$name.mkv")
  local td=$(secs ffmpeg -hide_banner -loglevel error -threads 1 -i "$tmp/$name.mkv" -f null -)
  awk -v k="$name" -v s="$(stat -c %s "$tmp/$name.mkv")" -v r="$raw" -v n="$frames" -v e="$te" -v d="$td" \
    'BEGIN{printf "%s\t%.4f\t%.1f\t%.1f\n", k, s/r, n/e, n/d}'; }
peer ffv1 -c:v ffv1 -level 3
peer x264-lossless-medium -c:v libx264 -qp 0 -preset medium
ZRV_BENCH_CLIP=$tmp/in.yv12 ZRV_BENCH_SIZE=$size "$build/codec_bench" --benchmark_repetitions=1 \
  --benchmark_format=csv 2>/dev/null | awk -F, '
  /^"BM_/ { name=$1; gsub(/"/, "", name); split(name, a, "/"); kind=a[1]; arg=a[2]
    # csv columns: name,iterations,real_time,cpu_time,time_unit,...,counters
    label = (arg == "-1") ? "key-only" : (arg == "-2") ? "key-only-model1" : "preset" arg
    print kind "\t" label "\t" $0 }' > "$tmp/zrv.csv"
python3 - "$tmp/zrv.csv" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    kind, label, rest = line.rstrip('\n').split('\t', 2)
    cols = rest.split(',')
    rows.setdefault(label, {})[kind] = cols
for label, r in rows.items():
    enc, dec = r.get('BM_Encode'), r.get('BM_Decode')
    if not enc or not dec: continue
    # counters at the end: fps, keys, ratio (alphabetical)
    def counters(c):
        return [x for x in c[-3:]]
    fe, ke, re = counters(enc); fd, kd, rd = counters(dec)
    print(f"zrv-{label}\t{float(re):.4f}\t{float(fe):.1f}\t{float(fd):.1f}")
PY
