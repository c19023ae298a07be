#!/usr/bin/env bash
# Idle cost of dunmora.exe under Wine: 60 s with the dimming on and the focus still (one
# focused helper window), then the CPU time it used as a percentage of one core and its
# working set. Prints the figures; judges nothing. Not run by ctest.
#
#   bench/app/idle_cost.sh [BUILD_DIR]     (default build/windows; builds the programs first)
#   DUNMORA_IDLE_SECONDS=N                 another measuring time
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/windows}
seconds=${DUNMORA_IDLE_SECONDS:-60}
cmake --build "$build" -j3 --target dunmora app_probe overlay_helper_window >/dev/null
exe=$build/src/dunmora.exe probe=$build/tests/app_probe.exe helper=$build/tests/overlay_helper_window.exe
source "$root/scripts/wine_desktop.sh"
work=$build/bench/idle_cost
rm -rf "$work"
mkdir -p "$work"
trap wd_cleanup EXIT
wd_start_x "$work"
wd_prefix "$work/prefix"
wd_write_store "$(wd_app_data)" 60
wd_window focused "$helper" "$work" 200,150,500,350 FFFFFF
wine "$exe" > "$work/dunmora.out" 2>&1 < /dev/null &
app_pid=$!   # the Unix process that runs dunmora.exe (wine execs its loader in place)
wd_pids+=($app_pid)
wd_until 40 wd_alpha_is "$probe" 153 || { echo "dunmora.exe did not dim" >&2; exit 1; }
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status"; }
c0=$(cpu_ticks)
t0=$(date +%s%N)
sleep "$seconds"  # the measuring time itself
c1=$(cpu_ticks)
t1=$(date +%s%N)
rss=$(rss_kb)
read -r _ _ ws <<< "$(wine "$probe" proc-stats dunmora.exe 2>/dev/null | tr -d '\r')"
wall_ms=$(( (t1 - t0) / 1000000 ))
awk -v c0="$c0" -v c1="$c1" -v hz="$ticks" -v w="$wall_ms" -v rss="$rss" -v ws="${ws:-0}" -v s="$seconds" 'BEGIN {
  cpu_ms = (c1 - c0) * 1000 / hz
  printf "idle %d s, dimming on, focus still\n", s
  printf "cpu: %d ms in %d ms = %.2f %% of one core (target < 1 %%; the wineserver'"'"'s own share not counted)\n", cpu_ms, w, 100 * cpu_ms / w
  printf "working set: %.1f MB as Windows reports it, %.1f MB resident on Linux (target < 20 MB)\n", ws / 1048576, rss / 1024
}'
