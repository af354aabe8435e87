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
# YV12 keeps V before U: the chroma planes swapped.
ffmpeg -hide_banner -loglevel error -y -i "$tmp/in.y4m" -vf format=yuv420p,shuffleplanes=0:2:1 -pix_fmt yuv420p -f rawvideo "$tmp/in.yv12"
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
# BM_Encode and BM_Decode per setting (-1 key frames only, -2 key frames only
# with model 1, 0 to 3 the Mode presets), one line each from the counters.
ZRV_BENCH_CLIP=$tmp/in.yv12 ZRV_BENCH_SIZE=$size "$build/codec_bench" --benchmark_repetitions=1 \
  --benchmark_filter='BM_(Encode|Decode)/' --benchmark_format=csv 2>/dev/null | awk -F, '
  /^name,/ { for (i = 1; i <= NF; ++i) { c = $i; gsub(/"/, "", c); col[c] = i }; next }
  /^"BM_/ { name = $1; gsub(/"/, "", name); split(name, a, "/")
    label = a[2] == "-1" ? "key-only" : a[2] == "-2" ? "key-only-model1" : "preset" a[2]
    if (!(label in seen)) { seen[label] = 1; order[++n] = label }
    fps[label, a[1]] = $col["fps"]; if (a[1] == "BM_Encode") ratio[label] = $col["ratio"] }
  END { for (i = 1; i <= n; ++i) { l = order[i]
    if ((l, "BM_Encode") in fps && (l, "BM_Decode") in fps)
      printf "zrv-%s\t%.4f\t%.1f\t%.1f\n", l, ratio[l], fps[l, "BM_Encode"], fps[l, "BM_Decode"] } }'
