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
# A call that throws distorts the counts after it (clang derives them from
# the counts before it): outcomes taken only where an exception passes are
# not to be trusted.
#
# Usage: fuzz/coverage.sh [FUZZ_DIR] [COV_DIR]   (REPLAY=0: the last replay's table)
# The decoding harnesses, fuzz_decompress, fuzz_planes and fuzz_records (the
# frame records' paths, which DriverProc does not read), replay into the one
# profile; HARNESSES="fuzz_decompress fuzz_planes fuzz_records fuzz_roundtrip"
# adds more; VERBOSE=1 lists every function of a row; JOBS=N replays (and builds)
# with N processes (6).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
fuzz=${1:-$here/build-fuzz}
cov=${2:-$here/build-cov}
harnesses=${HARNESSES:-"fuzz_decompress fuzz_planes fuzz_records"}

if [ ! -f "$cov/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$cov" -DZRV_FUZZ=ON -DZRV_FUZZ_COVERAGE=ON \
    -DZRV_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
[ "${REPLAY:-1}" = 0 ] || cmake --build "$cov" -j"${JOBS:-6}" --target $harnesses >/dev/null
[ -d "$here/fuzz/corpus/decompress" ] || { echo "coverage.sh: run fuzz/make-seeds.sh first" >&2; exit 1; }

prof=$cov/profile
objects=()
for h in $harnesses; do objects+=(-object "$cov/$h"); done
# REPLAY=0 prints the table of the last replay again.
if [ "${REPLAY:-1}" != 0 ]; then
  rm -rf "$prof"
  mkdir -p "$prof"
  for h in $harnesses; do
    dirs=("$here/fuzz/corpus/${h#fuzz_}")
    [ -d "$fuzz/fuzz-out/$h/corpus" ] && dirs+=("$fuzz/fuzz-out/$h/corpus")
    # JOBS processes at a time, 100 inputs each, each into a profile of its own.
    n=$(find "${dirs[@]}" -type f -print0 | sort -z |
      xargs -0 -P "${JOBS:-6}" -n 100 env LLVM_PROFILE_FILE="$prof/$h-%p.profraw" "$cov/$h" \
        2>/dev/null | awk '$1 == "replayed" {n += $2} END {print n + 0}')
    echo "$h: replayed $n inputs (${dirs[*]})"
  done
  llvm-profdata merge -sparse -o "$prof/all.profdata" "$prof"/*.profraw
fi

# label | source file | mangled names (extended regex)
ROWS=(
  "DecodePlane (binary models)|src/entropy/binary_plane_decoder.cpp|DecodePlaneE|13DecodeSamplesE|12DecodeSampleE|_16DecodeE|11DecodeValueE"
  "  neighbours (binary models)|src/entropy/binary_contexts.h|HeadNeighbours|HeadLength"
  "DecodePlaneFreq (frequency models)|src/entropy/frequency_plane_decoder.cpp|DecodePlaneFreq|decodeSample|decodeMagnitude|decodePair|decodeSymbol|decodeFirstLevel"
  "  neighbours (frequency models)|src/entropy/frequency_contexts.h|HeadNeighbours|HeadLength"
  "  count updates (UpdatePair, UpdateVector)|src/entropy/count_updates.h|UpdatePair|UpdateVector"
  "RangeDecoder|src/entropy/range_coder.h|RangeDecoder|CountDivisor"
  "SectionCoder::DecodeSection|src/entropy/section_decoder.cpp|DecodeSection"
  "  count update (UpdateSection)|src/entropy/section_model.h|UpdateSection"
  "DecodePlaneWith|src/entropy/model_sets_decoder.cpp|DecodePlaneWith"
  "InitRC, RenewSet|src/entropy/model_sets.cpp|InitRC|RenewSet|LetterOf"
  "  kind and index of a set|src/entropy/model_sets.h|UsesFrequencyModels|ValidIndex"
  "ReadSplitFlags|src/motion/side_info.cpp|ReadSplitFlags|RecordCount"
  "ReadMotionField|src/motion/side_info.cpp|ReadMotionField"
  "DecompressPFrame (delta frames)|src/frames/delta_decoder.cpp|_116DecompressPFrameE|MotionFieldValid|PredictionJob|ResidualJob|RotateDecoded"
  "  blocks of the motion field, rotation|src/frames/delta_blocks.h|SpanInside|SpanOf|EntryOf|BlockIndex|detail3CurE|RotateReferences"
  "  LayoutOf|src/frames/frame_coder.cpp|LayoutOf"
  "DecompressPFrameRGB|src/frames/delta_decoder.cpp|DecompressPFrameRGB"
  "DecompressPFrameYUY2|src/frames/delta_decoder.cpp|DecompressPFrameYUY2"
  "DecompressPFrameYV12|src/frames/delta_decoder.cpp|DecompressPFrameYV12"
  "DecodeKeyFrame (key frames)|src/frames/key_decoder.cpp|DecodeKeyFrame|UnpredictJob|UnpredictPlane"
  "DecompressIFrameRGB|src/frames/key_decoder.cpp|DecompressIFrameRGB"
  "DecompressIFrameYUY2|src/frames/key_decoder.cpp|DecompressIFrameYUY2"
  "DecompressIFrameYV12|src/frames/key_decoder.cpp|DecompressIFrameYV12"
  "MergeRgb, MergeYuy2 (pictures out)|src/frames/picture_output.cpp|8MergeRgb|MergeRgbRows|ForRowBands|9MergeYuy2|MergeYuy2Pairs"
  "DecompressWithType (key or delta, 3 families)|src/frames/frame_decoder.cpp|DecompressWithType"
)

# Outcomes no input of the harnesses can take (fuzz_planes calls the
# entropy coders and the side-section readers with any plane shape, set index
# and set state, and it and fuzz_decompress let allocations fail), with the reason:
# file @ a line before it @ the line's text @ which condition on the line
# (1 = leftmost) @ outcome (T or F) @ reason. They count in "branches" but not
# in "steerable"; one that a replay takes after all is counted as covered and
# named, but for an outcome marked "!" (T! or F!), whose count the calls that
# throw make up (see above): it counts as missed.
UNREACHABLE=(
  "src/entropy/frequency_contexts.h@HeadNeighbours@return k > w && j >= 0@2@F@past k > w every index asked for is at least 0"
  "src/entropy/model_sets.cpp@^void InitRC@built = built && m.models1@1@F!@(the same; its count is the throws')"
  "src/entropy/model_sets.cpp@^void InitRC@built = built && m.models1@2@F@a frequency set that cannot be built throws instead"
  "src/frames/frame_coder.cpp@^Layout LayoutOf@switch (c.family) {@1@T@there are three families"
  "src/frames/delta_decoder.cpp@^struct PredictionJob@if (s.bw <= 0 || s.bh <= 0) continue;@1@T@coded sizes are even where chroma is subsampled"
  "src/frames/delta_decoder.cpp@^struct PredictionJob@if (s.bw <= 0 || s.bh <= 0) continue;@2@T@(the same)"
  "src/frames/frame_decoder.cpp@^DecodeStatus DecompressWithType@if (!c.buffersAllocated)@1@T@a session without buffers is not active: DriverProc begins one first (one per family)"
)

# The branches of the functions of a file whose mangled names match: "name
# file-id line column taken not-taken" (file id 0 is the file itself, others
# the macros expanded in it).
branches_of() {
  llvm-cov export -format=text -instr-profile "$prof/all.profdata" "${objects[@]:1}" \
    "$here/$1" 2>/dev/null | jq -r --arg re "$2" --arg file "$here/$1" '.data[0].functions[]
      | select((.name | test($re)) and .filenames[0] == $file)
      | .name as $n | .branches[] | "\($n) \(.[6]) \(.[0]) \(.[1]) \(.[4]) \(.[5])"' |
    sort -k1,1 -k2,2n -k3,3n -k4,4n
}

# Line numbers of the unreachable outcomes of a file: "line cond outcome".
unreachable_of() {
  for u in "${UNREACHABLE[@]}"; do
    IFS='@' read -r file anchor text cond outcome reason <<<"$u"
    [ "$file" = "$1" ] || continue
    from=$(grep -nE "$anchor" "$here/$file" | head -1 | cut -d: -f1)
    line=$(tail -n +"${from:-1}" "$here/$file" | grep -nF "$text" | head -1 | cut -d: -f1)
    [ -n "$line" ] && echo "$((from + line - 1)) $cond $outcome"
  done
}

regions() {  # file pattern -> "regions missed"
  llvm-cov report -show-functions -instr-profile "$prof/all.profdata" "${objects[@]:1}" \
    "$here/$1" 2>/dev/null | awk 'NF >= 10 && $2 ~ /^[0-9]+$/ {print $1, $2, $3}' |
    grep -E "$2" | awk '{r += $2; m += $3} END {print r + 0, m + 0}'
}

printf '\n%-44s %-22s %-24s %s\n' "decoder function" "branches covered" "steerable covered" "regions"
printf '%-44s %-22s %-24s %s\n' "----------------" "----------------" "-----------------" "-------"
tb=0 tm=0 sb=0 sm=0
for row in "${ROWS[@]}"; do
  label=${row%%|*}
  rest=${row#*|}
  file=${rest%%|*}
  pattern=${rest#*|}
  # Per branch: its outcomes, the ones missed, and the missed ones no stream can take.
  read -r b m x surprise < <(branches_of "$file" "$pattern" |
    awk -v list="$(unreachable_of "$file")" '
      BEGIN {
        n = split(list, l, "\n")
        for (i = 1; i <= n; i++) {
          split(l[i], f, " ")
          k = f[1] " " f[2] " " substr(f[3], 1, 1)
          u[k] = 1
          if (f[3] ~ /!/) thrown[k] = 1
        }
      }
      { # the conditions of a line are numbered left to right in each function
        at = $1 " " $2 " " $3
        cond = at == last ? cond + 1 : 1
        last = at
        b += 2
        tx = $2 == 0 && (($3 " " cond " T") in u)
        fx = $2 == 0 && (($3 " " cond " F") in u)
        # counted only by calls that throw: missed, whatever the count says
        if ($5 == 0 || ($2 == 0 && ($3 " " cond " T") in thrown)) { m++; x += tx } else s += tx
        if ($6 == 0 || ($2 == 0 && ($3 " " cond " F") in thrown)) { m++; x += fx } else s += fx
      }
      END { print b + 0, m + 0, x + 0, s + 0 }')
  read -r r rm < <(regions "$file" "$pattern")
  pct() { awk -v c="$1" -v t="$2" 'BEGIN {if (t) printf "%.1f %%", 100 * c / t; else print "-"}'; }
  steer=$((b - x))
  printf '%-44s %4d of %-4d %-8s %4d of %-4d %-9s %4d of %d\n' "$label" $((b - m)) "$b" \
    "$(pct $((b - m)) "$b")" $((b - m)) "$steer" "$(pct $((b - m)) "$steer")" $((r - rm)) "$r"
  [ "$surprise" -eq 0 ] || echo "    ($surprise outcomes listed as unreachable were taken)"
  if [ -n "${VERBOSE:-}" ]; then
    branches_of "$file" "$pattern" | awk '$5 == 0 || $6 == 0 {
      printf "      missed: %s line %d col %d%s taken %s, not taken %s\n", $1, $3, $4, $2 ? " (macro)" : "", $5, $6 }'
  fi
  case $label in " "*) ;; *) tb=$((tb + b)) tm=$((tm + m)) sb=$((sb + steer)) ;; esac
done
printf '%-44s %4d of %-4d %-8s %4d of %-4d %-9s\n' "all rows" $((tb - tm)) "$tb" \
  "$(pct $((tb - tm)) "$tb")" $((tb - tm)) "$sb" "$(pct $((tb - tm)) "$sb")"
echo
echo "Where: llvm-cov show -show-branches=count -instr-profile $prof/all.profdata ${objects[*]:1} FILE"
