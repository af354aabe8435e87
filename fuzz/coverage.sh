#!/bin/bash
# Measures what the fuzz corpora reach of the decoders, with clang's
# source-based coverage: builds the harnesses with -fprofile-instr-generate
# -fcoverage-mapping (ZRV_FUZZ_COVERAGE, in COV_DIR), replays the seeds and
# the corpora the fuzz runs grew (FUZZ_DIR/fuzz-out/HARNESS/corpus) once each,
# and prints a table per decoder function.
#
# "Branches" are llvm-cov's branch counts: each condition of an if, a loop, a
# ?:, a case or a && / || operand counts twice, once per outcome (taken and not
# taken), so they are the edges of the function's control flow. A row is the
# function with the helpers of its own file that only its work runs (listed in
# the ROWS below, as patterns of mangled names); a helper inlined into the
# loop is counted once, wherever it was inlined. "Regions" are llvm-cov's code
# regions (the straight-line stretches between branches), for functions
# without branches.
#
# Usage: fuzz/coverage.sh [FUZZ_DIR] [COV_DIR]
# HARNESSES="fuzz_decompress fuzz_roundtrip" replays more than the decoding
# harness into the one profile; VERBOSE=1 lists every function of a row.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
fuzz=${1:-$here/build-fuzz}
cov=${2:-$here/build-cov}
harnesses=${HARNESSES:-fuzz_decompress}

if [ ! -f "$cov/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$cov" -DZRV_FUZZ=ON -DZRV_FUZZ_COVERAGE=ON \
    -DZRV_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$cov" -j"${JOBS:-6}" --target $harnesses >/dev/null
[ -d "$here/fuzz/corpus/decompress" ] || { echo "coverage.sh: run fuzz/make-seeds.sh first" >&2; exit 1; }

prof=$cov/profile
rm -rf "$prof"
mkdir -p "$prof"
objects=()
for h in $harnesses; do
  dirs=("$here/fuzz/corpus/${h#fuzz_}")
  [ -d "$fuzz/fuzz-out/$h/corpus" ] && dirs+=("$fuzz/fuzz-out/$h/corpus")
  n=$(LLVM_PROFILE_FILE="$prof/$h-%p.profraw" "$cov/$h" "${dirs[@]}" 2>/dev/null | tail -1)
  echo "$h: $n (${dirs[*]})"
  objects+=(-object "$cov/$h")
done
llvm-profdata merge -sparse -o "$prof/all.profdata" "$prof"/*.profraw

# label | source file | mangled names (extended regex)
ROWS=(
  "DecodePlane (binary models)|src/entropy/binary_plane.cpp|DecodePlaneE|13DecodeSamplesE|12DecodeSampleE|_16DecodeE|11DecodeValueE|HeadNeighbours|HeadLength"
  "DecodePlaneFreq (frequency models)|src/entropy/frequency_plane.cpp|DecodePlaneFreq|decodeSample|decodePair|decodeSymbol|HeadNeighbours|HeadLength"
  "  count updates (UpdatePair, UpdateVector)|src/entropy/count_updates.h|UpdatePair|UpdateVector"
  "RangeDecoder|src/entropy/range_coder.h|RangeDecoder|CountDivisor"
  "SectionCoder::DecodeSection|src/entropy/section_coder.cpp|DecodeSection|_16UpdateE"
  "DecodePlaneWith, InitRC|src/entropy/model_sets.cpp|DecodePlaneWith|InitRC|RenewSet|UsesFrequencyModels|LetterOf"
  "ReadSplitFlags|src/motion/side_info.cpp|ReadSplitFlags|RecordCount"
  "ReadMotionField|src/motion/side_info.cpp|ReadMotionField"
  "DecompressPFrame (delta frames)|src/frames/delta_frames.cpp|_116DecompressPFrameE|SpanInside|SpanOf|EntryOf|AddBlock|BlockIndex|LayoutOf|PadIndex|_13CurE|_13RefE|_16PaddedE|PredictionAt|BuildReferencePlanes|RotateReferences|RotateDecoded"
  "DecompressPFrameRGB|src/frames/delta_frames.cpp|DecompressPFrameRGB"
  "DecompressPFrameYUY2|src/frames/delta_frames.cpp|DecompressPFrameYUY2"
  "DecompressPFrameYV12|src/frames/delta_frames.cpp|DecompressPFrameYV12"
  "DecodeKeyPlanes (key frames)|src/frames/frame_coder.cpp|DecodeKeyPlanes"
  "DecompressIFrameRGB, MergeRgb|src/frames/frame_coder.cpp|DecompressIFrameRGB|8MergeRgb|UnpredictPlane"
  "DecompressIFrameYUY2, MergeYuy2|src/frames/frame_coder.cpp|DecompressIFrameYUY2|9MergeYuy2"
  "DecompressIFrameYV12|src/frames/frame_coder.cpp|DecompressIFrameYV12"
  "DecompressWithType (key or delta, 3 families)|src/frames/frame_coder.cpp|DecompressWithType"
)

report() {  # file -> "mangled-name regions missed branches missed" lines
  llvm-cov report -show-functions -instr-profile "$prof/all.profdata" "${objects[@]:1}" \
    "$here/$1" 2>/dev/null | awk 'NF >= 10 && $2 ~ /^[0-9]+$/ {print $1, $2, $3, $8, $9}'
}

printf '\n%-46s %18s %8s %18s\n' "decoder function" "branches covered" "" "regions covered"
printf '%-46s %18s %8s %18s\n' "----------------" "----------------" "" "---------------"
tb=0 tbm=0 tr=0 trm=0
for row in "${ROWS[@]}"; do
  label=${row%%|*}
  rest=${row#*|}
  file=${rest%%|*}
  pattern=${rest#*|}
  lines=$(report "$file" | grep -E "$pattern" || true)
  read -r r rm b bm < <(echo "$lines" | awk '{r += $2; rm += $3; b += $4; bm += $5} END {print r+0, rm+0, b+0, bm+0}')
  pct=$(awk -v b="$b" -v m="$bm" 'BEGIN {if (b) printf "%.1f %%", 100 * (b - m) / b; else print "-"}')
  printf '%-46s %8d of %-6d %8s %8d of %-6d\n' "$label" $((b - bm)) "$b" "$pct" $((r - rm)) "$r"
  if [ -n "${VERBOSE:-}" ]; then
    echo "$lines" | while read -r name fr frm fb fbm; do
      printf '      %-60s branches %3d of %-3d regions %3d of %-3d\n' \
        "$(echo "${name#*:}" | c++filt | cut -c1-60)" $((fb - fbm)) "$fb" $((fr - frm)) "$fr"
    done
  fi
  case $label in " "*) ;; *) tb=$((tb + b)) tbm=$((tbm + bm)) tr=$((tr + r)) trm=$((trm + rm)) ;; esac
done
printf '%-46s %8d of %-6d %8s %8d of %-6d\n' "all rows" $((tb - tbm)) "$tb" \
  "$(awk -v b=$tb -v m=$tbm 'BEGIN {printf "%.1f %%", 100 * (b - m) / b}')" $((tr - trm)) "$tr"
echo
echo "Uncovered branches: llvm-cov show -show-branches=count -instr-profile $prof/all.profdata ${objects[*]:1} FILE"
