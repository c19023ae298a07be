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
# The tests that need a desktop of their own run in throwaway copies of this prefix.
export DUNMORA_WINE_TEMPLATE="$root/build/windows/wine-template"
rm -rf "$prefix" "$DUNMORA_WINE_TEMPLATE" build/windows/cross.status
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb-run -a bash -c '
  set -u
  wineboot -i >/dev/null 2>&1; wineserver -w
  # One wineserver for the whole run; the first program start brings up the Wine
  # services with their output detached, so that ctest does not wait on them.
  wineserver -p >/dev/null 2>&1 &
  wine cmd /c exit >/dev/null 2>&1 </dev/null
  # The black-box tests of the program under Wine depend on its window manager timing: a test
  # that fails is run once more before it counts as failed.
  ctest --preset windows --repeat until-pass:2 2>&1 | tee build/windows/ctest.log
  # Linux clients against servers of the windows build under Wine, over 127.0.0.1.
  echo "==> cross-build tests (Linux clients, Wine servers)"
  cross=0
  bash tests/bridge/bridge_remote_check.sh build/native/tests/bridge_remote_client \
    build/windows/tests/bridge_remote_server.exe build/windows/bridge_remote_wine || cross=1
  # The real dunmora.exe with its settings page bridge driven from Linux.
  bash tests/app/app_exe_test.sh bridge build/windows/src/dunmora.exe build/windows/tests/app_probe.exe \
    build/windows/tests/overlay_helper_window.exe build/windows/tests/app_exe build/native/tests/bridge_app_client || cross=1
  [ $cross -eq 0 ] && echo "cross-build tests passed" || echo "cross-build tests failed"
  echo "cross=$cross" > build/windows/cross.status
  wineserver -k
' || true
grep -q "100% tests passed" build/windows/ctest.log || status=1
grep -q "cross=0" build/windows/cross.status 2>/dev/null || status=1

echo "==> summary"
df -h "$root" | tail -n1 | awk '{print "disk: " $4 " free after the run"}'
grep -hE "tests passed|tests failed" build/native/ctest.log build/windows/ctest.log
cat build/windows/cross.status 2>/dev/null || echo "cross-build tests did not run"
exit $status
