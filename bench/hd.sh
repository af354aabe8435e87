#!/bin/bash
# The 1080p table: zrv through DriverProc (codec_bench's BM_DriverEncode and
# BM_DriverDecode) for each family at 1, 2, 4 and 8 threads, and FFV1 and x264
# lossless (ffmpeg, the commands of ../shared/bench/peers.sh) on the same
# pictures at the same thread counts, all in one run.
#
# Usage: bench/hd.sh BUILD_DIR [FRAMES] [OLD_DRIVER]
#   FRAMES: pictures of the street clip scaled to 1920x1080 (default 16)
#   OLD_DRIVER: an older build's libzrvd.so, timed too (it ignores Threads)
# Needs ffmpeg with libx264. Prints every measurement as TSV, then a Markdown
# table: zrv's frames per second, and in brackets its speed over FFV1's and
# over x264's at the same thread count.
set -euo pipefail
build=$(readlink -f "${1:-build}")
frames=${2:-16}
old=${3:-}
here=$(cd "$(dirname "$0")/.." && pwd)
clip=${ZRV_CORPUS_CLIP:-$here/../shared/corpus/street-768x576-60f.mkv}
threads="1 2 4 8"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# The clip as 4:2:0 1080p, raw YV12 (Y, V, U: the chroma planes swapped) for
# codec_bench, and in each family's pixel format for the peers.
ff -i "$clip" -frames:v "$frames" -vf scale=1920:1080 -pix_fmt yuv420p -c:v rawvideo "$tmp/yv12.nut"
ff -i "$tmp/yv12.nut" -vf format=yuv420p,shuffleplanes=0:2:1 -pix_fmt yuv420p -f rawvideo "$tmp/in.yv12"
ff -i "$tmp/yv12.nut" -pix_fmt yuv422p -c:v rawvideo "$tmp/yuy2.nut"
ff -i "$tmp/yv12.nut" -pix_fmt bgr0 -c:v rawvideo "$tmp/rgb.nut"
n=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$tmp/yv12.nut")

out=$tmp/all.tsv
secs() { local s; s=$(date +%s%N); "$@" >/dev/null 2>&1; echo $(( $(date +%s%N) - s )); }
fps() { awk -v n="$n" -v ns="$1" 'BEGIN{printf "%.2f", n / (ns / 1e9)}'; }
# peer NAME FAMILY THREADS ffmpeg-options...
peer() {
  local name=$1 family=$2 t=$3; shift 3
  local e d
  e=$(secs ff -threads "$t" -i "$tmp/$family.nut" -threads "$t" "$@" "$tmp/p.mkv")
  d=$(secs ff -threads "$t" -i "$tmp/p.mkv" -f null -)
  # The family's raw pictures: 12, 16 and 24 bits a pixel.
  local bits=$([ "$family" = yv12 ] && echo 12 || { [ "$family" = yuy2 ] && echo 16 || echo 24; })
  local ratio
  ratio=$(awk -v s="$(stat -c %s "$tmp/p.mkv")" -v n="$n" -v b="$bits" \
    'BEGIN{printf "%.4f", s / (n * 1920 * 1080 * b / 8)}')
  printf '%s\t%s\tencode\t%s\t%s\t%s\n' "$name" "$family" "$t" "$(fps "$e")" "$ratio" >>"$out"
  printf '%s\t%s\tdecode\t%s\t%s\t%s\n' "$name" "$family" "$t" "$(fps "$d")" "$ratio" >>"$out"
}

# zrv first, then the peers, each over every thread count.
bench() {  # bench LABEL [driver]
  local label=$1
  env ZRV_BENCH_CLIP="$tmp/in.yv12" ZRV_BENCH_SIZE=1920x1080 ${2:+ZRV_BENCH_DRIVER="$2"} \
    "$build/codec_bench" --benchmark_filter="${3:-BM_Driver}" --benchmark_format=csv 2>/dev/null |
    awk -F, -v label="$label" '
      /^name,/ { for (i = 1; i <= NF; ++i) { c = $i; gsub(/"/, "", c); col[c] = i }; next }
      /^"BM_Driver/ { name = $1; gsub(/"/, "", name); split(name, a, "/")
        op = a[1] == "BM_DriverEncode" ? "encode" : "decode"
        fam = a[2] == 0 ? "yv12" : a[2] == 1 ? "yuy2" : "rgb"
        if (a[3] == 1) fam = fam "-full-search"
        printf "%s\t%s\t%s\t%s\t%.2f\t%.4f\n", label, fam, op, a[4], $col["fps"], $col["ratio"] }' >>"$out"
}
bench zrv
if [ -n "$old" ]; then bench old "$old" 'BM_Driver(Encode|Decode)/[0-9]/[0-9]/1/'; fi
for t in $threads; do
  peer ffv1 yv12 "$t" -c:v ffv1 -level 3 -coder 1 -context 1 -g 1 -slices 4
  peer x264 yv12 "$t" -c:v libx264 -qp 0 -preset medium
  peer ffv1 yuy2 "$t" -c:v ffv1 -level 3 -coder 1 -context 1 -g 1 -slices 4
  peer x264 yuy2 "$t" -c:v libx264 -qp 0 -preset medium
  peer ffv1 rgb "$t" -c:v ffv1 -level 3 -coder 1 -context 1 -g 1 -slices 4
  peer x264 rgb "$t" -c:v libx264rgb -qp 0 -preset medium -pix_fmt bgr0
done

printf 'codec\tfamily\top\tthreads\tfps\tsize/raw\n'
cat "$out"
echo
echo "1080p, $n frames; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -F'\t' -v threads="$threads" -v hasold="${old:+1}" '
  { fps[$1 "|" $2 "|" $3 "|" $4] = $5; if ($3 == "encode" && $4 == 1) size[$1 "|" $2] = $6 }
  END {
    nt = split(threads, t, " ")
    head = "| 1080p fps (zrv/FFV1, zrv/x264) |"; rule = "|---|"
    if (hasold) { head = head " older build |"; rule = rule "---|" }
    for (i = 1; i <= nt; ++i) { head = head " " t[i] (t[i] == 1 ? " thread |" : " threads |"); rule = rule "---|" }
    print head; print rule
    split("encode decode", ops, " ")
    split("yv12 yuy2 rgb yv12-full-search", fams, " ")
    for (o = 1; o <= 2; ++o) for (f = 1; f <= 4; ++f) {
      op = ops[o]; fam = fams[f]; peerfam = fam; sub(/-full-search/, "", peerfam)
      if (!((("zrv|" fam "|" op "|1")) in fps)) continue
      line = "| " toupper(peerfam) (fam != peerfam ? ", full search" : "") " " op " |"
      if (hasold) line = line " " fps["old|" fam "|" op "|1"] " |"
      for (i = 1; i <= nt; ++i) {
        z = fps["zrv|" fam "|" op "|" t[i]]; a = fps["ffv1|" peerfam "|" op "|" t[i]]
        b = fps["x264|" peerfam "|" op "|" t[i]]
        line = line sprintf(" %.1f (%.2f, %.2f) |", z, a > 0 ? z / a : 0, b > 0 ? z / b : 0)
      }
      print line
    }
    print ""; print "| 1080p size / raw | zrv | FFV1 | x264 |"; print "|---|---|---|---|"
    for (f = 1; f <= 4; ++f) {
      fam = fams[f]; peerfam = fam; sub(/-full-search/, "", peerfam)
      if (!(("zrv|" fam) in size)) continue
      printf "| %s%s | %s | %s | %s |\n", toupper(peerfam), fam != peerfam ? ", full search" : "",
        size["zrv|" fam], size["ffv1|" peerfam], size["x264|" peerfam]
    }
  }' "$out"
