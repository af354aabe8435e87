#!/bin/bash
# The GStreamer plugin in real pipelines (gst-launch-1.0, gst-discoverer-1.0):
#   gst_test.sh today ZRV PLUGIN_DIR
#     with the demuxers installed here (no zrv mapping): playbin plays zrv AVI
#     and Matroska files of every family through the header read from the
#     file, and names the missing header when upstream is no file;
#   gst_test.sh patched ZRV PLUGIN_DIR PATCHED_DIR
#     with the demuxers and muxers of scripts/build-gst-plugins.sh (exit 77,
#     skipped, when they are not built): the caps carry the format header,
#     playbin plays, so does a pipe whose frames all come flagged key, and videotestsrc ! zrvenc ! avimux / matroskamux round
#     trips exactly.
# Pictures are compared frame by frame (MD5 of each) with `zrv decode --md5`
# or with the raw source.
set -euo pipefail
kind=$1 zrv=$2 plugins=$3 patched=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_REGISTRY=$work/registry.bin GST_PLUGIN_PATH=$plugins
if [ "$kind" = patched ]; then
  if [ ! -f "$patched/plugins/libgstavi.so" ]; then
    echo "no patched demuxers in $patched (scripts/build-gst-plugins.sh): skipped"
    exit 77
  fi
  export GST_PLUGIN_PATH=$plugins:$patched/plugins LD_LIBRARY_PATH=$patched/lib
fi
fail() { echo "FAIL: $*"; exit 1; }
# In a sanitizer build the instrumented plugin needs the sanitizer runtimes
# loaded first into the GStreamer programs, and only into them.
gst() { env ${ZRV_GST_PRELOAD:+LD_PRELOAD=$ZRV_GST_PRELOAD} "$@"; }
# The files must hold delta frames, or the decoders' chains go untested.
has_deltas() {
  local info
  info=$("$zrv" info "$1")
  grep -Eq '^frames: .*\([0-9]+ key, [1-9][0-9]* delta' <<<"$info" ||
    fail "$1 holds no delta frames: $(grep '^frames' <<<"$info")"
}
w=320 h=240 n=12

# Frame MD5s of raw pictures of `size` bytes each.
frame_md5s() { split -b "$2" --filter=md5sum "$1" | cut -d' ' -f1; }
zrv_md5s() { "$zrv" decode --md5 --quiet "$1" | cut -d' ' -f2; }
# Plays FILE with playbin into raw pictures as the decoder gives them.
play() {
  rm -f "$work/out.raw"
  gst timeout 120 gst-launch-1.0 -q playbin "uri=file://$1" flags=0x41 \
    video-sink="filesink location=$work/out.raw" >"$work/log" 2>&1 ||
    { cat "$work/log"; fail "playbin did not play $1"; }
}
same() {  # NAME EXPECTED_MD5S ACTUAL_MD5S
  [ -n "$2" ] && [ "$2" = "$3" ] || fail "$1: frames differ (expected, got):
$(paste <(echo "$2") <(echo "$3"))"
  echo "ok: $1 ($(echo "$3" | wc -l) frames)"
}

# zrv files of each family: YV12, YUY2, RGB (lossless keeps the input's).
for fam in yuv420p:YV12:I420:$((w * h * 3 / 2)) yuyv422:YUY2:YUY2:$((w * h * 2)) \
  bgr24:RGB:BGR:$((w * h * 3)); do
  IFS=: read -r pix name gstfmt size <<<"$fam"
  avi=$work/$name.avi mkv=$work/$name.mkv
  ffmpeg -v error -f lavfi -i "mandelbrot=size=${w}x${h}:rate=25" -frames:v $n -pix_fmt "$pix" \
    -c:v rawvideo "$work/src.nut"
  "$zrv" encode --quiet --quality lossless --keyint 5 "$work/src.nut" "$avi"
  rm "$work/src.nut"
  has_deltas "$avi"
  ffmpeg -v error -i "$avi" -c copy "$mkv"
  expected=$(zrv_md5s "$avi")
  for f in "$avi" "$mkv"; do
    play "$f"
    same "playbin $(basename "$f") ($gstfmt)" "$expected" "$(frame_md5s "$work/out.raw" "$size")"
  done
  if [ "$kind" = patched ]; then
    for f in "$avi" "$mkv"; do
      # (the whole output first: grep -m1 on the pipe would cut it short;
      # the discoverer gives up after 10 s of its own unless told otherwise,
      # which a loaded machine running the sanitizer build can take)
      info=$(gst timeout 60 gst-discoverer-1.0 -t 50 -v "$f") || fail "gst-discoverer-1.0 $f: $info"
      caps=$(grep -m1 'video/x-zrv' <<<"$info") ||
        fail "gst-discoverer-1.0 shows no video/x-zrv for $f: $info"
      for field in "width=(int)$w" "height=(int)$h" "codec_data=(buffer)2c000000"; do
        [[ $caps == *"$field"* ]] || fail "$f: the caps lack $field: $caps"
      done
    done
    echo "ok: $name caps carry the size and the format header"
    # From a pipe avidemux has no index yet and flags every frame a key frame.
    gst timeout 120 gst-launch-1.0 -q fdsrc fd=0 ! avidemux ! zrvdec ! filesink \
      "location=$work/out.raw" <"$avi" >"$work/log" 2>&1 || { cat "$work/log"; fail "fdsrc $avi"; }
    same "fdsrc ! avidemux ! zrvdec, every frame flagged key ($gstfmt)" "$expected" \
      "$(frame_md5s "$work/out.raw" "$size")"
  fi
done

if [ "$kind" = today ]; then
  # Two video streams: each decoder reads the header of its own stream.
  "$zrv" decode --quiet "$work/YV12.avi" "$work/a.yuv"
  "$zrv" decode --quiet "$work/RGB.avi" "$work/b.rgb"
  expected=$(md5sum "$work/a.yuv" "$work/b.rgb" | cut -d' ' -f1 | sort)
  for ext in avi mkv; do
    ffmpeg -v error -i "$work/YV12.avi" -i "$work/RGB.avi" -map 0 -map 1 -c copy "$work/two.$ext"
    rm -f "$work"/out?.raw
    gst timeout 120 gst-launch-1.0 -q uridecodebin "uri=file://$work/two.$ext" name=d \
      d. ! queue ! filesink "location=$work/out0.raw" d. ! queue ! filesink \
      "location=$work/out1.raw" >"$work/log" 2>&1 || { cat "$work/log"; fail "two streams, $ext"; }
    [ "$(md5sum "$work"/out?.raw | cut -d' ' -f1 | sort)" = "$expected" ] ||
      fail "the two streams of two.$ext do not decode to their pictures"
    echo "ok: each of two video streams in one $ext file decodes with its own header"
  done
  # From a pipe the demuxer's caps are all there is: a clear refusal.
  if gst timeout 60 gst-launch-1.0 -q fdsrc fd=0 ! avidemux ! zrvdec ! fakesink \
    <"$work/YV12.avi" >"$work/log" 2>&1; then
    fail "a zrv stream without its format header was accepted"
  fi
  grep -q "format header is missing" "$work/log" || { cat "$work/log"; fail "no clear refusal"; }
  echo "ok: a stream from a pipe is refused, naming the missing format header"
  exit 0
fi

# videotestsrc ! zrvenc ! mux, then back through playbin: the source's pictures.
for fam in I420:$((w * h * 3 / 2)) YUY2:$((w * h * 2)) BGR:$((w * h * 3)); do
  IFS=: read -r fmt size <<<"$fam"
  for mux in avimux:avi matroskamux:mkv; do
    IFS=: read -r m ext <<<"$mux"
    out=$work/enc-$fmt.$ext
    gst timeout 120 gst-launch-1.0 -q videotestsrc num-buffers=$n pattern=ball \
      ! "video/x-raw,format=$fmt,width=$w,height=$h,framerate=25/1" ! tee name=t \
      ! queue ! zrvenc keyint=5 ! "$m" ! filesink "location=$out" \
      t. ! queue ! filesink "location=$work/src.raw" >"$work/log" 2>&1 ||
      { cat "$work/log"; fail "videotestsrc ! zrvenc ! $m"; }
    if [ "$ext" = avi ]; then
      "$zrv" verify --quiet "$out" || fail "zrv verify refuses $out"
      has_deltas "$out"
      same "zrv decode of zrvenc ! avimux ($fmt)" "$(frame_md5s "$work/src.raw" "$size")" \
        "$(zrv_md5s "$out")"
    fi
    play "$out"
    same "videotestsrc ! zrvenc ! $m, back through playbin ($fmt)" \
      "$(frame_md5s "$work/src.raw" "$size")" "$(frame_md5s "$work/out.raw" "$size")"
  done
done
