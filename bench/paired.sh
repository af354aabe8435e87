#!/bin/bash
# codec_bench's driver cases against an older driver library, paired: each case
# runs this build and the older one alternately, N times each, back to back,
# and the ratio is that of the medians. On a machine whose speed drifts over
# minutes (a shared host, a VM) this keeps both builds under the same drift,
# where a table of one run of each would not.
#
# Usage: bench/paired.sh BUILD OLD_LIBZRVD CLIP WxH CASE...
#   CLIP: raw YV12 pictures of WxH (bench/hd.sh makes the 1080p ones)
#   CASE: a benchmark name up to the thread count, e.g. BM_DriverDecode/2/2/4
# Environment: N (default 5), MIN_TIME (seconds a run takes at least, default 2).
# Prints a line a case: the medians and the best of each build, and the ratios.
set -euo pipefail
build=$(readlink -f "$1")
old=$(readlink -f "$2")
clip=$(readlink -f "$3")
size=$4
shift 4
n=${N:-5}
min_time=${MIN_TIME:-2}

fps() {  # fps CASE [DRIVER]
  env ZRV_BENCH_CLIP="$clip" ZRV_BENCH_SIZE="$size" ${2:+ZRV_BENCH_DRIVER="$2"} \
    "$build/codec_bench" --benchmark_filter="^$1/" --benchmark_min_time="$min_time" \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/^name,/ { for (i = 1; i <= NF; ++i) { c = $i; gsub(/"/, "", c); col[c] = i }; next }
             /^"BM_Driver/ { print $col["fps"] }'
}
# The median and the largest of the arguments.
summary() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END {
  print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2), a[NR] }'; }

for c in "$@"; do
  new=() older=()
  for _ in $(seq "$n"); do
    new+=("$(fps "$c")")
    older+=("$(fps "$c" "$old")")
  done
  read -r nm nb < <(summary "${new[@]}")
  read -r om ob < <(summary "${older[@]}")
  awk -v c="$c" -v nm="$nm" -v nb="$nb" -v om="$om" -v ob="$ob" 'BEGIN {
    printf "%s\tthis %.2f (best %.2f)\told %.2f (best %.2f)\tratio of medians %.2f, of bests %.2f\n",
      c, nm, nb, om, ob, nm / om, nb / ob }'
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
