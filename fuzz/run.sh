#!/bin/bash
# Runs every fuzz harness for a bounded time and prints, per harness, the
# executions, the coverage reached and the findings (crash, leak, timeout and
# out-of-memory reproducers, kept in BUILD_DIR/fuzz-out/HARNESS/).
# Usage: fuzz/run.sh [SECONDS_EACH] [BUILD_DIR]
# JOBS=N runs N parallel workers per harness; HARNESSES="fuzz_store" picks some.
# Builds the harnesses (clang) and makes the seeds first when they are missing.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$here/build-fuzz}
mkdir -p "$build" && build=$(cd "$build" && pwd)
jobs=${JOBS:-1}
harnesses=${HARNESSES:-"fuzz_decompress fuzz_records fuzz_planes fuzz_roundtrip fuzz_store fuzz_tool_y4m fuzz_tool_avi"}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DZRV_FUZZ=ON -DZRV_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$build" -j"$(nproc)" --target $harnesses fuzz_seedgen >/dev/null || exit 1
[ -d "$here/fuzz/corpus/records" ] && [ -d "$here/fuzz/corpus/tool_avi" ] || "$here/fuzz/make-seeds.sh" "$build" || exit 1

status=0
pids=()
for h in $harnesses; do
  seeds=$here/fuzz/corpus/${h#fuzz_}
  # The VLC module reads fuzz_decompress's layout.
  [ "$h" = fuzz_vlc_module ] && seeds=$here/fuzz/corpus/decompress
  out=$build/fuzz-out/$h
  mkdir -p "$out/corpus" "$out/findings"
  # The round trip repeats the bytes it has; longer inputs only slow it down.
  extra=()
  [ "$h" = fuzz_roundtrip ] && extra=(-max_len=4096 -len_control=0)
  # The structure-aware mutator codes whole sessions: let them be long at once.
  [ "$h" = fuzz_decompress ] || [ "$h" = fuzz_records ] && extra=(-max_len=262144 -len_control=0)
  # A 9-byte header and up to 4096 samples.
  [ "$h" = fuzz_planes ] && extra=(-max_len=8192)
  # zrv verify names every damaged frame on standard error; whatever size the
  # header claims, a unit costs its bytes: about a second (two, for the load
  # of a shared machine; a 40-second unit is what this catches).
  timeout=30
  [ "$h" = fuzz_tool_avi ] && extra=(-close_fd_mask=2) && timeout=2
  rm -f "$out"/*.log
  (cd "$out" && "$build/$h" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=4096 "${extra[@]}" \
     -print_final_stats=1 -artifact_prefix="$out/findings/" -jobs="$jobs" -workers="$jobs" \
     corpus "$seeds" >"$out/main.log" 2>&1) &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

for h in $harnesses; do
  out=$build/fuzz-out/$h
  # With workers, main.log repeats their logs: count each worker once.
  logs=("$out"/fuzz-*.log)
  [ -e "${logs[0]}" ] || logs=("$out/main.log")
  execs=$(cat "${logs[@]}" | awk '/stat::number_of_executed_units/ {n += $NF} END {print n + 0}')
  # The union of the workers' coverage: a replay of the corpus they share.
  cov=$(cd "$out" && "$build/$h" -runs=0 corpus 2>&1 | grep -o 'INITED cov: [0-9]*' | tr -dc 0-9)
  pcs=$(grep -ho '([0-9]* PCs)' "${logs[@]}" | head -1 | tr -dc 0-9)
  findings=$(find "$out/findings" -type f | wc -l)
  printf '%-16s %6ss x%d  executions %10s  coverage %s of %s PCs  corpus %s  findings %s\n' \
    "$h" "$seconds" "$jobs" "$execs" "$cov" "${pcs:-?}" "$(ls "$out/corpus" | wc -l)" "$findings"
  find "$out/findings" -type f -printf '    %p\n'
  [ "$findings" -eq 0 ] || status=1
done
exit $status
