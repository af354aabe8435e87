#!/bin/bash
# Builds zrvd.dll and its test programs for 32-bit and 64-bit Windows with
# mingw-w64 (build-mingw32/, build-mingw64/) and runs them under Wine, each
# architecture in a fresh prefix of its own, on a virtual X server. When the
# Linux tool build/zrv exists, AVI files also cross between Wine and it.
# Screenshots of the dialogs land in build-mingw*/screenshots/.
# Ends with "N passed, M failed"; the exit status is 1 when anything failed.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)

# ---- what the run needs -------------------------------------------------------
need=()
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine Xvfb cmake; do
  command -v "$tool" >/dev/null 2>&1 || need+=("$tool")
done
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32)
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing mingw-w64, Wine and Xvfb (missing: ${need[*]})"
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq cmake make mingw-w64 wine wine32:i386 wine64 xvfb >/dev/null || {
    echo "cannot install the Windows toolchain and Wine"; echo "0 passed, 1 failed"; exit 1; }
fi

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $*"; }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }

# ---- builds -----------------------------------------------------------------------
declare -A toolchain=([32]=i686 [64]=x86_64)
for bits in 32 64; do
  dir=build-mingw$bits
  echo "== building $dir"
  if cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-${toolchain[$bits]}.cmake" \
       -DCMAKE_BUILD_TYPE=Release -DZRV_WERROR=ON >"$dir.configure.log" 2>&1 &&
     cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
    rm -f "$dir.configure.log" "$dir.build.log"
  else
    cat "$dir.configure.log" "$dir.build.log" 2>/dev/null | tail -40
    fail "$bits-bit build"
    continue
  fi
  exports=$("${toolchain[$bits]}-w64-mingw32-objdump" -p "$dir/zrvd.dll" |
    awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[ \t]*\[/ {print $NF; next} on {exit}')
  if [ "$exports" = "DriverProc" ]; then
    pass "$bits-bit zrvd.dll exports DriverProc only, undecorated"
  else
    fail "$bits-bit zrvd.dll exports: $exports"
  fi
done

# ---- Wine -------------------------------------------------------------------------
tmp=$(mktemp -d)
xvfb=""
cleanup() {
  for bits in 32 64; do
    [ -d "$tmp/prefix$bits" ] && WINEPREFIX="$tmp/prefix$bits" wineserver -k >/dev/null 2>&1
  done
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$tmp/display")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

win() { echo "Z:${1//\//\\}"; }

# Runs a test program and counts its cases from its RESULT line; a program
# that dies or hangs counts as one failure.
run() {
  local name=$1; shift
  local log=$tmp/$name.log
  timeout 300 "$@" >"$log" 2>&1
  local rc=$?
  grep -E '^(ok  |FAIL|  check failed)' "$log" | sed "s/^/  /"
  local result
  result=$(grep -aoE 'RESULT passed=[0-9]+ failed=[0-9]+' "$log" | tail -n1)
  if [ -z "$result" ]; then
    tail -20 "$log"
    fail "$name ended without a result (exit status $rc)"
    return
  fi
  local p f
  p=$(echo "$result" | sed -E 's/.*passed=([0-9]+).*/\1/')
  f=$(echo "$result" | sed -E 's/.*failed=([0-9]+).*/\1/')
  passed=$((passed + p))
  failed=$((failed + f))
  echo "$name: $p passed, $f failed"
}

# A raw file as hex text, one line per `$2` bytes.
rows() { od -An -v -tx1 -w"$2" "$1"; }

# Whether the RGB24 pictures of the Linux tool (rows top-down) are Wine's
# bottom-up pictures: same_rgb LINUX WINE W H.
same_rgb() {
  local row=$(($3 * 3))
  [ -s "$1" ] && cmp -s <(rows "$2" "$row") <(rows "$1" "$row" |
    awk -v h="$4" '{r[(NR - 1) % h] = $0} NR % h == 0 {for (i = h - 1; i >= 0; i--) print r[i]}')
}

# COUNT bytes of FILE from byte OFFSET on: bytes FILE OFFSET COUNT.
bytes() { dd if="$1" iflag=skip_bytes,count_bytes skip="$2" count="$3" bs=65536 status=none; }

# The YV12 fixture (Y, V, U) as a 4:2:0 y4m (Y, U, V): y4m YV12 W H OUT.
y4m() {
  local w=$2 h=$3 luma=$(($2 * $3)) chroma=$(($2 * $3 / 4))
  local frame=$((luma + 2 * chroma)) n=$(($(stat -c %s "$1") / (luma + 2 * chroma)))
  {
    printf 'YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n' "$w" "$h"
    for ((i = 0; i < n; i++)); do
      printf 'FRAME\n'
      bytes "$1" $((i * frame)) "$luma"
      bytes "$1" $((i * frame + luma + chroma)) "$chroma"
      bytes "$1" $((i * frame + luma)) "$chroma"
    done
  } >"$4"
}
fixture=$here/tests/data/street-176x144.yv12

for bits in 32 64; do
  dir=$here/build-mingw$bits
  [ -f "$dir/zrvd.dll" ] || continue
  echo "== Wine, $bits-bit"
  export WINEPREFIX=$tmp/prefix$bits
  if ! WINEARCH=win$bits wineboot -i >"$tmp/wineboot$bits.log" 2>&1 || ! wineserver -w; then
    tail -20 "$tmp/wineboot$bits.log"
    fail "a fresh $bits-bit prefix"
    continue
  fi
  dll=$(win "$dir/zrvd.dll")
  work=$tmp/work$bits
  mkdir -p "$work" "$dir/screenshots"
  rm -f "$dir/screenshots"/*
  run "icm_test ($bits-bit)" wine "$dir/icm_test.exe" "$dll"
  run "avi_test ($bits-bit)" wine "$dir/avi_test.exe" "$dll" "$(win "$work")"
  # Again with the driver ending every frame with a frame record (the
  # store's FrameRecord value).
  key='HKCU\Software\ZRV_lvc060'
  wine reg add "$key" /v FrameRecord /t REG_DWORD /d 1 /f >/dev/null 2>&1
  run "avi_test, frame records ($bits-bit)" wine "$dir/avi_test.exe" "$dll" "$(win "$work")"
  wine reg delete "$key" /v FrameRecord /f >/dev/null 2>&1
  # A desktop of Wine's own draws the window frames for the screenshots.
  run "dialogs_test ($bits-bit)" wine explorer /desktop=zrv-tests,1024x768 \
    "$dir/dialogs_test.exe" "$dll" "$(win "$dir/screenshots")"
  wineserver -k >/dev/null 2>&1
  if [ -x /usr/bin/convert ]; then
    for shot in "$dir/screenshots"/*.bmp; do
      [ -f "$shot" ] && /usr/bin/convert "$shot" "${shot%.bmp}.png" 2>/dev/null && rm -f "$shot"
    done
  fi

  zrv=$here/build/zrv
  if [ ! -x "$zrv" ]; then
    echo "no build/zrv: AVI files are not crossed with the Linux tool"
    continue
  fi
  avi() { wine "$dir/avi_test.exe" "$dll" "$@" >"$tmp/avi.log" 2>&1 && grep -q 'failed=0' "$tmp/avi.log"; }
  for kind in key delta; do
    file=$work/wine-$kind.avi
    if [ $kind = key ]; then write=--write; else write=--write-chunks; fi
    if avi $write "$(win "$file")" &&
       if [ $kind = key ]; then avi --read "$(win "$file")" "$(win "$work/wine-$kind.rgb")"
       else avi --decode "$(win "$file")" "$(win "$work/wine-$kind.rgb")" rgb24; fi &&
       "$zrv" decode --quiet "$file" "$work/linux-$kind.rgb" &&
       same_rgb "$work/linux-$kind.rgb" "$work/wine-$kind.rgb" 96 64; then
      pass "$bits-bit: an AVI written in Wine ($kind frames) decodes alike with zrv decode"
    else
      # What the last Wine run said, so that a failure can be told apart.
      tail -5 "$tmp/avi.log"
      fail "$bits-bit: an AVI written in Wine ($kind frames) decodes alike with zrv decode"
    fi
  done
  y4m "$fixture" 176 144 "$work/clip.y4m"
  if "$zrv" encode --quality lossless --quiet "$work/clip.y4m" "$work/linux.avi" &&
     "$zrv" info "$work/linux.avi" >"$work/linux.info" &&
     grep -qE 'frames: +[0-9]+ \([0-9]+ key, [1-9][0-9]* delta\)' "$work/linux.info" &&
     avi --decode "$(win "$work/linux.avi")" "$(win "$work/linux.yv12")" yv12 &&
     cmp -s "$fixture" "$work/linux.yv12"; then
    pass "$bits-bit: an AVI of zrv encode with delta frames decodes bit-exactly in Wine"
  else
    # What the last Wine run said, so that a failure can be told apart.
    tail -5 "$tmp/avi.log"
    fail "$bits-bit: an AVI of zrv encode with delta frames decodes bit-exactly in Wine"
  fi
  wineserver -k >/dev/null 2>&1
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
