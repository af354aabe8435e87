#!/bin/bash
# The zrv tool on every core against FFV1 and x264 lossless (the commands of
# ../shared/bench/peers.sh) with as many threads, in one run: the street clip
# played over and over to FRAMES frames, encoded from y4m with the default
# segments, and decoded by each to y4m on standard output into the same sink
# (a pipe, and /dev/null). Every step runs REPEAT times, interleaved; the best
# time of each counts, which keeps the comparison fair on a busy machine.
#
# Usage: bench/tool.sh ZRV [FRAMES] [THREADS] [OLD_ZRV]
#   FRAMES: default 795; THREADS: default all the processors
#   OLD_ZRV: an older build of the tool, timed beside this one
# Environment: REPEAT (default 3). Needs ffmpeg with libx264.
set -euo pipefail
zrv=$(readlink -f "$1")
frames=${2:-795}
threads=${3:-$(nproc)}
old=${4:+$(readlink -f "$4")}
repeat=${REPEAT:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
clip=${ZRV_CORPUS_CLIP:-$here/../shared/corpus/street-768x576-60f.mkv}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
ff="ffmpeg -hide_banner -loglevel error -nostdin -y -threads $threads"
$ff -stream_loop -1 -i "$clip" -frames:v "$frames" -pix_fmt yuv420p -f yuv4mpegpipe in.y4m
n=$frames

declare -A best
run() {  # run KEY COMMAND: the best wall time of KEY, in ms
  local s e
  s=$(date +%s%N)
  bash -c "$2" >/dev/null 2>err || { echo "FAILED: $2: $(tail -2 err)" >&2; exit 1; }
  e=$(( ($(date +%s%N) - s) / 1000000 ))
  if [ -z "${best[$1]:-}" ] || [ "$e" -lt "${best[$1]}" ]; then best[$1]=$e; fi
}
ffv1="-c:v ffv1 -level 3 -coder 1 -context 1 -g 1 -slices 4"
x264="-c:v libx264 -qp 0 -preset medium"
tools=(zrv); [ -n "$old" ] && tools+=(old)
declare -A bin=([zrv]=$zrv [old]=$old)
for r in $(seq "$repeat"); do
  for t in "${tools[@]}"; do
    run "$t encode" "rm -f $t.avi; '${bin[$t]}' encode --quiet --threads $threads in.y4m $t.avi"
  done
  run "ffv1 encode" "$ff -i in.y4m -threads $threads $ffv1 ffv1.mkv"
  run "x264 encode" "$ff -i in.y4m -threads $threads $x264 x264.mkv"
  for sink in pipe null; do
    to=$([ $sink = pipe ] && echo '| cat >/dev/null' || echo '>/dev/null')
    for t in "${tools[@]}"; do
      run "$t decode $sink" "'${bin[$t]}' decode --quiet --threads $threads zrv.avi - $to"
    done
    run "ffv1 decode $sink" "$ff -i ffv1.mkv -f yuv4mpegpipe - $to"
    run "x264 decode $sink" "$ff -i x264.mkv -f yuv4mpegpipe - $to"
  done
done
[ -z "$old" ] || cmp -s zrv.avi old.avi || echo "note: the two builds wrote different streams"
raw=$(( $(stat -c %s in.y4m) - n * 6 ))
echo "$n frames of 768x576, $threads threads, best of $repeat; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'codec\tratio\tencode fps\tdecode fps (pipe)\tdecode fps (/dev/null)\n'
for c in "${tools[@]}" ffv1 x264; do
  f=$([ "$c" = ffv1 ] && echo ffv1.mkv || { [ "$c" = x264 ] && echo x264.mkv || echo "$c.avi"; })
  awk -v c="$c" -v n="$n" -v s="$(stat -c %s "$f")" -v raw="$raw" -v e="${best[$c encode]}" \
    -v p="${best[$c decode pipe]}" -v d="${best[$c decode null]}" \
    'BEGIN{printf "%s\t%.4f\t%.1f\t%.1f\t%.1f\n", c, s / raw, n * 1000 / e, n * 1000 / p, n * 1000 / d}'
done
