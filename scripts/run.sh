#!/usr/bin/env bash
# The main job: builds the program for Windows.
# The tray program itself (dunmora.exe) is not written yet: this script builds the parts that
# exist (the configuration core for Windows) and says plainly that there is nothing to run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/deps.sh
ensure_packages "${dunmora_packages[@]}"
export CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_DIR="${CCACHE_DIR:-$root/build/.ccache}"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc 2>/dev/null || echo 2)"
if [ -f build/windows/src/dunmora.exe ]; then
  exec build/windows/wine-run.sh build/windows/src/dunmora.exe "$@"
fi
echo "dunmora.exe does not exist yet: only the configuration core is built (build/windows)." >&2
exit 1
