#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test suite:
#   1. the native build (Linux g++) and its tests,
#   2. the windows build (mingw-w64) and its tests under Wine in Xvfb.
# Ends non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/deps.sh
ensure_packages "${dunmora_packages[@]}"

export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
export CCACHE_DIR="${CCACHE_DIR:-$root/build/.ccache}"
jobs=$(nproc 2>/dev/null || echo 2)
status=0

echo "==> native build"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
# The MCP tests drive the endpoint with the official TypeScript SDK client (locked versions).
command -v npm >/dev/null || ensure_packages nodejs npm
if [ ! -d tests/mcp/node/node_modules ]; then
  (cd tests/mcp/node && npm ci --no-audit --no-fund) || status=1
fi
echo "==> native tests"
ctest --preset native -j "$jobs" 2>&1 | tee build/native/ctest.log | grep -vE '^ *[0-9]+/[0-9]+ Test +#' || true
grep -q "100% tests passed" build/native/ctest.log || status=1
if [ -x build/native/bench/engine_bench ]; then
  echo "==> engine benchmark (smoke run, figures not judged)"
  DUNMORA_BENCH_EVENTS=20000 build/native/bench/engine_bench --benchmark_min_time=0.01 || status=1
fi

echo "==> windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

echo "==> windows tests (Wine)"
prefix="$root/build/windows/wineprefix"
rm -rf "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb-run -a bash -c '
  set -u
  wineboot -i >/dev/null 2>&1; wineserver -w
  # One wineserver for the whole run; the first program start brings up the Wine
  # services with their output detached, so that ctest does not wait on them.
  wineserver -p >/dev/null 2>&1 &
  wine cmd /c exit >/dev/null 2>&1 </dev/null
  ctest --preset windows 2>&1 | tee build/windows/ctest.log
  wineserver -k
' || true
grep -q "100% tests passed" build/windows/ctest.log || status=1

echo "==> summary"
grep -hE "tests passed|tests failed" build/native/ctest.log build/windows/ctest.log
exit $status
