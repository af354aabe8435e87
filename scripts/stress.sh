#!/bin/bash
# The stress, soak and limit tests in full (CI runs them reduced, in seconds):
#  1. every tests/stress_*_test at full size (ZRV_STRESS=full) in a release build;
#  2. the same under AddressSanitizer, UndefinedBehaviorSanitizer and
#     LeakSanitizer (the large-picture and limit tests reduced, for memory);
#  3. the open/close soak under valgrind's leak checker.
# Prints the figures the tests measure at the end (also in build-stress/figures.txt;
# each run's output in build-stress/logs/).
# Takes about fifteen minutes and 10 GiB of memory (the largest-picture test skips
# itself with less).
# Usage: scripts/stress.sh [--no-valgrind]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
release=$here/build-stress
asan=$here/build-stress-asan
valgrind=1
[ "${1:-}" = "--no-valgrind" ] && valgrind=0

"$here/scripts/install-deps.sh"
if [ $valgrind = 1 ] && ! command -v valgrind >/dev/null; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y -qq --no-install-recommends valgrind >/dev/null
fi

tests=(stress_threads_test stress_session_test stress_store_faults_test stress_large_test
       stress_limits_test)
cmake -S "$here" -B "$release" -DCMAKE_BUILD_TYPE=Release -DZRV_BENCH=OFF >/dev/null
cmake -S "$here" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZRV_SANITIZE=ON -DZRV_BENCH=OFF >/dev/null
cmake --build "$release" -j"$(nproc)" --target "${tests[@]}" zrvd
cmake --build "$asan" -j"$(nproc)" --target "${tests[@]}" zrvd

figures=$release/figures.txt
: >"$figures"
failed=()
mkdir -p "$release/logs"
run() {  # name command...
  local name=$1; shift
  local log=$release/logs/${name// /_}.log
  echo "== $name"
  if "$@" >"$log" 2>&1; then
    echo "   passed"
  else
    echo "   FAILED (see $log)"
    failed+=("$name")
  fi
  grep '^\[figure\]' "$log" | sed "s/^\[figure\] /$name: /" >>"$figures" || true
}
for t in "${tests[@]}"; do
  run "$t" env ZRV_STRESS=full "$release/$t"
done
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
for t in stress_threads_test stress_session_test stress_store_faults_test; do
  run "asan $t" env ZRV_STRESS=full "$asan/$t"
done
for t in stress_large_test stress_limits_test; do
  run "asan $t" "$asan/$t"
done
unset ASAN_OPTIONS UBSAN_OPTIONS
if [ $valgrind = 1 ]; then
  run "valgrind open-close" valgrind --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --error-exitcode=99 "$release/stress_session_test" --gtest_filter='StressSessions.*'
fi

echo
echo "== figures"
cat "$figures"
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all stress runs passed"
