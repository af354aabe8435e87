#!/bin/bash
# Real-time playback in VLC at 1080p30 and 1080p60: zrv files of each family
# beside x264 lossless and FFV1 files of the same pictures, all played in one
# run with VLC's dummy video output, VLC's own counts of displayed and lost
# pictures (bench/vlc_play_stats, through libvlc), and the CPU VLC took.
#
# Usage: bench/vlc_hd.sh BUILD_DIR [SECONDS] [RUNS]
#   SECONDS: length of each clip (default 10), RUNS: plays of each file (default 1)
# Environment: ZRV_CLIPS=DIR keeps the clips there (made once, reused);
#   ZRV_TASKSET=CPUS pins every player to those CPUs (default 0-7; "none": unpinned);
#   ZRV_VLC_OPTS extra VLC options for every play;
#   ZRV_OLD_PLUGIN=FILE an older build's libzrv_plugin.so, played on the zrv files too.
# The clips: the street clip of the corpus (10 fps, 60 pictures) scaled to
# 1920x1080 with ffmpeg, looped and given 30 or 60 pictures a second; zrv with
# `zrv encode --quality lossless` at its other defaults (Mode balanced,
# segments of 120 frames, frame records), and again with --no-frame-record
# (as files written before frame records), FFV1 and x264 as in bench/hd.sh.
# ZRV_OLD_PLUGIN plays the files without records. Prints one TSV line per play, then a Markdown
# table. VLC refuses root: as root, the players run as nobody.
set -euo pipefail
build=$(readlink -f "${1:-build}")
seconds=${2:-10}
runs=${3:-1}
here=$(cd "$(dirname "$0")/.." && pwd)
clip=${ZRV_CORPUS_CLIP:-$here/../shared/corpus/street-768x576-60f.mkv}
cpus=${ZRV_TASKSET:-0-7}
for f in "$build/vlc_play_stats" "$build/zrv" "$build/vlc/libzrv_plugin.so"; do
  [ -e "$f" ] || { echo "vlc_hd.sh: $f is missing (build with libvlc-dev and libav*)" >&2; exit 1; }
done
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

work=$(mktemp -d /tmp/zrv-vlc-hd-XXXXXX)
trap 'rm -rf "$work"' EXIT
clips=${ZRV_CLIPS:-$work/clips}
mkdir -p "$clips" "$work/plugins" "$work/home"
cp "$build/vlc_play_stats" "$work/"
cp "$build/vlc/libzrv_plugin.so" "$work/plugins/"
old=${ZRV_OLD_PLUGIN:-}
if [ -n "$old" ]; then mkdir -p "$work/old"; cp "$old" "$work/old/libzrv_plugin.so"; fi

# family: ffmpeg pixel format for zrv's input, and for the peers.
pixfmt() { case $1 in yv12) echo yuv420p ;; yuy2) echo yuyv422 ;; rgb) echo bgr24 ;; esac; }
peerfmt() { case $1 in yv12) echo yuv420p ;; yuy2) echo yuv422p ;; rgb) echo bgr0 ;; esac; }
families="yv12 yuy2 rgb"
rates="30 60"

[ -e "$clips/base.nut" ] ||
  ff -i "$clip" -vf scale=1920:1080 -pix_fmt yuv420p -c:v rawvideo "$clips/base.nut"
for rate in $rates; do
  n=$((seconds * rate))
  for fam in $families; do
    src=$work/$fam-$rate.nut
    zrvf=$clips/zrv-$fam-$rate.avi plain=$clips/zrvplain-$fam-$rate.avi
    ffv1=$clips/ffv1-$fam-$rate.mkv x264=$clips/x264-$fam-$rate.mkv
    [ -e "$zrvf" ] && [ -e "$plain" ] && [ -e "$ffv1" ] && [ -e "$x264" ] && continue
    ff -stream_loop -1 -r "$rate" -i "$clips/base.nut" -frames:v "$n" \
      -pix_fmt "$(pixfmt "$fam")" -c:v rawvideo "$src"
    [ -e "$zrvf" ] || XDG_CONFIG_HOME=$work/home "$build/zrv" encode --quiet --quality lossless \
      --threads 8 "$src" "$work/${zrvf##*/}"
    [ -e "$plain" ] || XDG_CONFIG_HOME=$work/home "$build/zrv" encode --quiet --quality lossless \
      --no-frame-record --threads 8 "$src" "$work/${plain##*/}"
    [ -e "$ffv1" ] || ff -i "$src" -pix_fmt "$(peerfmt "$fam")" -c:v ffv1 -level 3 -coder 1 \
      -context 1 -g 1 -slices 4 "$work/${ffv1##*/}"
    if [ ! -e "$x264" ]; then
      if [ "$fam" = rgb ]; then
        ff -i "$src" -pix_fmt bgr0 -c:v libx264rgb -qp 0 -preset medium "$work/${x264##*/}"
      else
        ff -i "$src" -pix_fmt "$(peerfmt "$fam")" -c:v libx264 -qp 0 -preset medium \
          "$work/${x264##*/}"
      fi
    fi
    for f in "$zrvf" "$plain" "$ffv1" "$x264"; do [ -e "$f" ] || mv "$work/${f##*/}" "$f"; done
    rm -f "$src"
  done
done
chmod -R a+rX "$work" "$clips"
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$work/home"
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
pin=()
[ "$cpus" = none ] || pin=(taskset -c "$cpus")

out=$work/all.tsv
: >"$out"
play() {  # play CODEC FAMILY RATE FILE
  local r plugins=$work/plugins
  [ "$1" = old ] && plugins=$work/old
  r=$(env -i PATH=/usr/bin:/bin HOME="$work/home" VLC_PLUGIN_PATH="$plugins" \
    "${pin[@]}" "${as[@]}" "$work/vlc_play_stats" "$4" ${ZRV_VLC_OPTS:-} 2>/dev/null || true)
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$r" | tr ' ' '\t' >>"$out"
}
# Every file once per run, the codecs alternating.
for run in $(seq "$runs"); do
  for rate in $rates; do
    for fam in $families; do
      play zrv "$fam" "$rate" "$clips/zrv-$fam-$rate.avi"
      play plain "$fam" "$rate" "$clips/zrvplain-$fam-$rate.avi"
      [ -z "$old" ] || play old "$fam" "$rate" "$clips/zrvplain-$fam-$rate.avi"
      play x264 "$fam" "$rate" "$clips/x264-$fam-$rate.mkv"
      play ffv1 "$fam" "$rate" "$clips/ffv1-$fam-$rate.mkv"
    done
  done
done

printf 'codec\tfamily\trate\tdecoded\tdisplayed\tlost\twall\tcpu\n'
cat "$out"
echo
echo "1080p, $seconds s clips, $(nproc) cores, players on CPUs $cpus; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -F'\t' -v seconds="$seconds" -v hasold="${old:+1}" '
  { key = $1 "|" $2 "|" $3
    for (i = 4; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
    lost[key] += f["lost"]; shown[key] += f["displayed"]; cpu[key] += f["cpu"] / f["wall"]
    n[key]++ }
  END {
    head = "| 1080p in VLC: pictures lost, shown (CPU) | zrv | zrv, no records |"; rule = "|---|---|---|"
    if (hasold) { head = head " no records, module before |"; rule = rule "---|" }
    print head " x264 lossless | FFV1 |"; print rule "---|---|"
    split("yv12 yuy2 rgb", fams, " "); split("30 60", rates, " ")
    for (r = 1; r <= 2; ++r) for (i = 1; i <= 3; ++i) {
      line = "| " toupper(fams[i]) " 1080p" rates[r] " (" seconds * rates[r] ") |"
      nc = split(hasold ? "zrv plain old x264 ffv1" : "zrv plain x264 ffv1", codecs, " ")
      for (c = 1; c <= nc; ++c) {
        key = codecs[c] "|" fams[i] "|" rates[r]
        if (!(key in n)) { line = line " - |"; continue }
        line = line sprintf(" %d, %d (%.0f %%) |", lost[key] / n[key], shown[key] / n[key],
                            100 * cpu[key] / n[key])
      }
      print line
    }
  }' "$out"
