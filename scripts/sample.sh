#!/bin/bash
# Installs the dependencies, builds zrv and runs the command-line tool on a
# built-in sample clip: encode, decode, verify; prints the compression ratio,
# the speed and whether the decoded pictures are bit-exact.
# Usage: sample.sh [--frames N]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
frames=60
if [ "${1:-}" = "--frames" ] && [ -n "${2:-}" ]; then frames=$2; fi
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target zrv
zrv="$here/build/zrv"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
# The built-in default settings, whatever the user has stored.
export XDG_CONFIG_HOME="$tmp/config"
w=640; h=360
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" \
  -frames:v "$frames" -pix_fmt yuv420p "$tmp/sample.y4m"
now() { date +%s.%N; }
t0=$(now); "$zrv" encode --quiet "$tmp/sample.y4m" "$tmp/sample.avi"; t1=$(now)
"$zrv" decode --quiet "$tmp/sample.avi" "$tmp/decoded.y4m"; t2=$(now)
"$zrv" verify --quiet "$tmp/sample.avi"
info=$("$zrv" info "$tmp/sample.avi")
field() { sed -n "s/^$1: *//p" <<<"$info"; }
ffmpeg -nostdin -hide_banner -loglevel error -i "$tmp/sample.y4m" -f rawvideo "$tmp/in.yuv"
ffmpeg -nostdin -hide_banner -loglevel error -i "$tmp/decoded.y4m" -f rawvideo "$tmp/out.yuv"
exact=NO; cmp -s "$tmp/in.yuv" "$tmp/out.yuv" && exact=yes
raw=$(stat -c %s "$tmp/in.yuv"); size=$(stat -c %s "$tmp/sample.avi")
n=$(field frames | cut -d' ' -f1)
echo "sample clip: ${w}x${h} YV12, $n frames $(field frames | cut -d' ' -f2-), method $(field method | cut -d' ' -f1)"
awk -v s="$size" -v r="$raw" 'BEGIN{printf "compressed: %d of %d bytes (AVI file), ratio %.4f (%.2f:1)\n", s, r, s/r, r/s}'
awk -v n="$n" -v t0="$t0" -v t1="$t1" -v t2="$t2" \
  'BEGIN{printf "speed: encode %.1f fps, decode %.1f fps (one thread)\n", n/(t1-t0), n/(t2-t1)}'
echo "bit-exact: $exact"
[ "$exact" = yes ]
