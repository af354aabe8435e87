#!/bin/bash
# The ffmpeg of scripts/build-ffmpeg.sh with the libzrv wrapper:
#   ffmpeg_test.sh ZRV FFMPEG [VLC_MODULE]
# (exit 77, skipped, when FFMPEG is not built). It decodes zrv AVI files of
# every family to the frame MD5s of `zrv decode --md5`, also from a pipe and
# after -c copy into AVI and Matroska; it encodes y4m and raw pictures into zrv AVI files
# that `zrv verify` accepts and that decode to the source's pictures; and,
# given the VLC module, VLC plays an ffmpeg-encoded file to the source's
# pictures.
set -euo pipefail
zrv=$1 ff=$2 vlcmod=${3:-}
if [ ! -x "$ff" ]; then
  echo "no $ff (scripts/build-ffmpeg.sh): skipped"
  exit 77
fi
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# The files must hold delta frames, or the decoders' chains go untested.
has_deltas() {
  local info
  info=$("$zrv" info "$1")
  grep -Eq '^frames: .*\([0-9]+ key, [1-9][0-9]* delta' <<<"$info" ||
    fail "$1 holds no delta frames: $(grep '^frames' <<<"$info")"
}
w=320 h=240 n=12

# The MD5 column of ffmpeg's framemd5, and zrv's own.
ff_md5s() { "$ff" -v error "$@" -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'; }
zrv_md5s() { "$zrv" decode --md5 --quiet "$1" | cut -d' ' -f2; }
same() {  # NAME EXPECTED ACTUAL
  [ -n "$2" ] && [ "$2" = "$3" ] || fail "$1: frames differ (expected, got):
$(paste <(echo "$2") <(echo "$3"))"
  echo "ok: $1 ($(echo "$3" | wc -l) frames)"
}
# Source pictures from the system's ffmpeg (the small one has no lavfi).
source_pictures() {  # PIX_FMT OUT
  ffmpeg -v error -y -f lavfi -i "mandelbrot=size=${w}x${h}:rate=25" -frames:v $n -pix_fmt "$1" \
    -f rawvideo "$2"
}

# Decoding: files of each family written by zrv encode.
for fam in yuv420p:YV12 yuyv422:YUY2 bgr24:RGB; do
  IFS=: read -r pix name <<<"$fam"
  avi=$work/$name.avi
  source_pictures "$pix" "$work/src.raw"
  ffmpeg -v error -f rawvideo -pix_fmt "$pix" -s ${w}x$h -r 25 -i "$work/src.raw" \
    -c:v rawvideo "$work/src.nut"
  "$zrv" encode --quiet --quality lossless --keyint 5 "$work/src.nut" "$avi"
  has_deltas "$avi"
  expected=$(zrv_md5s "$avi")
  same "ffmpeg decodes $name" "$expected" "$(ff_md5s -i "$avi")"
  # without its index (from a pipe) the AVI reader flags every frame a key frame
  same "ffmpeg decodes $name from a pipe" "$expected" "$(ff_md5s -i pipe:0 <"$avi")"
  "$ff" -v error -i "$avi" -c copy "$work/copy.avi"
  "$ff" -v error -i "$avi" -c copy "$work/copy.mkv"
  "$zrv" verify --quiet "$work/copy.avi" || fail "zrv verify refuses the -c copy of $name"
  same "ffmpeg decodes $name after -c copy to AVI" "$expected" "$(ff_md5s -i "$work/copy.avi")"
  same "ffmpeg decodes $name after -c copy to Matroska" "$expected" \
    "$(ff_md5s -i "$work/copy.mkv")"
  rm "$work/src.nut" "$work"/copy.*
done

# Encoding: 4:2:0 and 4:2:2 y4m (repacked to YUY2 on the way) and raw BGR.
for fam in yuv420p:y4m yuv422p:y4m bgr24:raw; do
  IFS=: read -r pix kind <<<"$fam"
  if [ "$kind" = y4m ]; then
    ffmpeg -v error -f lavfi -i "mandelbrot=size=${w}x${h}:rate=25" -frames:v $n -pix_fmt "$pix" \
      "$work/src.y4m"
    input=(-i "$work/src.y4m")
  else
    source_pictures "$pix" "$work/src.raw"
    input=(-f rawvideo -pix_fmt "$pix" -s ${w}x$h -r 25 -i "$work/src.raw")
  fi
  out=$work/enc-$pix.avi
  "$ff" -v error "${input[@]}" -c:v libzrv -keyint 5 "$out" || fail "ffmpeg -c:v libzrv ($pix)"
  "$zrv" verify --quiet "$out" || fail "zrv verify refuses the ffmpeg-encoded $pix file"
  has_deltas "$out"
  decoded=$(ff_md5s -i "$out")
  case $pix in
    yuv420p) srcmd5=$(ff_md5s "${input[@]}") ;;
    yuv422p) srcmd5=$(ff_md5s "${input[@]}" -pix_fmt yuyv422) ;;
    bgr24) srcmd5=$(ff_md5s "${input[@]}") ;;
  esac
  same "ffmpeg encodes $pix losslessly ($("$zrv" info "$out" 2>/dev/null | sed -n 's/^method: *//p'))" \
    "$srcmd5" "$decoded"
  same "zrv decodes the ffmpeg-encoded $pix file" "$srcmd5" "$(zrv_md5s "$out")"
  [ "$pix" = yuv420p ] && cp "$out" "$work/for-vlc.avi" && cp "$work/src.y4m" "$work/for-vlc.y4m"
  rm -f "$work"/src.*
done

# VLC plays the ffmpeg-encoded file (as nobody when run as root: VLC refuses root).
if [ -n "$vlcmod" ]; then
  command -v cvlc >/dev/null || fail "no cvlc"
  mkdir -p "$work/plugins" "$work/home"
  cp "$vlcmod" "$work/plugins/"
  chmod -R a+rwX "$work"
  as=()
  [ "$(id -u)" -eq 0 ] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  # VLC plays in real time: on a loaded machine it may show a picture twice
  # (every source picture differs from the one before) or lose the first
  # (shown, then flushed when its start-up buffering ends). It may also end
  # the file before showing the last picture (its decoder goes once the
  # output has taken the picture, shown or not): a run that shows every
  # picture up to one lost so is tried again, at most three times.
  expected=$(ff_md5s -i "$work/for-vlc.y4m")
  for attempt in 1 2 3; do
    rm -f "$work/vlc.y4m"
    env -i PATH=/usr/bin:/bin HOME="$work/home" VLC_PLUGIN_PATH="$work/plugins" \
      timeout 120 "${as[@]}" cvlc --intf dummy --no-audio --no-video-title-show \
      --no-drop-late-frames --no-skip-frames --file-caching=5000 --vout yuv \
      --yuv-file "$work/vlc.y4m" --yuv-yuv4mpeg2 --play-and-exit "$work/for-vlc.avi" \
      >"$work/vlc.log" 2>&1 || { cat "$work/vlc.log"; fail "VLC did not play the file"; }
    got=$(ffmpeg -v error -i "$work/vlc.y4m" -f framemd5 - | grep -v '^#' |
      awk -F', *' '{print $6}' | uniq)
    want=$expected
    [ "$(head -n1 <<<"$got")" != "$(head -n1 <<<"$want")" ] && want=$(tail -n +2 <<<"$want")
    [ "$got" = "$want" ] && break
    [ "$attempt" -lt 3 ] && [ "$got" = "$(head -n -1 <<<"$want")" ] || break
    echo "VLC ended before its last picture under the load: attempt $attempt"
  done
  same "VLC plays the ffmpeg-encoded file" "$want" "$got"
fi
