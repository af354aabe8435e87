#!/bin/bash
# Installs the dependencies, builds zrv and runs it on the built-in sample clip.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target zrv-sample
"$here/build/zrv-sample" "$@"
