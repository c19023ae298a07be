#!/usr/bin/env bash
# Idle cost of dunmora.exe under Wine, with 50 windows of another program on the desktop and a
# focused helper window in front of them: 60 s with the dimming on and the focus still, then
#   - the CPU time dunmora.exe used, and the wineserver's over the same time (every question
#     about another program's window is answered there), as percentages of one core, and the
#     wineserver's over 60 s before dunmora.exe started (what the other programs cost it);
#   - the same two figures for the floor of a sample every 250 ms, over 60 s before dunmora.exe
#     started: bare_layered_window --poll 250 (the foreground, the window list and one
#     rectangle per window, nothing else);
#   - dunmora.exe's working set beside that of its floor measured in the same Wine at the same
#     time: bare_layered_window, a program with one layered window the size of the display
#     (as an overlay is) and nothing else.
# Prints the figures; judges nothing. Not run by ctest.
#
#   bench/app/idle_cost.sh [BUILD_DIR]     (default build/windows; builds the programs first)
#   DUNMORA_IDLE_SECONDS=N                 another measuring time
#   DUNMORA_IDLE_WINDOWS=N                 another number of windows behind the focused one
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/windows}
seconds=${DUNMORA_IDLE_SECONDS:-60}
windows=${DUNMORA_IDLE_WINDOWS:-50}
cmake --build "$build" -j3 --target dunmora app_probe overlay_helper_window focus_probe_window bare_layered_window >/dev/null
exe=$build/src/dunmora.exe probe=$build/tests/app_probe.exe helper=$build/tests/overlay_helper_window.exe
others=$build/tests/focus_probe_window.exe floor=$build/tests/bare_layered_window.exe
source "$root/scripts/wine_desktop.sh"
work=$build/bench/idle_cost
rm -rf "$work"
mkdir -p "$work"
trap 'set +e; wd_cleanup' EXIT
wd_start_x "$work"
wd_prefix "$work/prefix"
wd_write_store "$(wd_app_data)" 60

# The wineserver of this prefix: the one that works in the prefix's server folder, named
# after the prefix's device and inode.
server_dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
server_pid=""
for p in $(pgrep -x wineserver64; pgrep -x wineserver); do
  [ "$(basename "$(readlink "/proc/$p/cwd" 2>/dev/null)")" = "$server_dir" ] && server_pid=$p
done
[ -n "$server_pid" ] || { echo "no wineserver works in a folder $server_dir" >&2; exit 1; }

_ready() { grep -q '^ready' "$1" 2>/dev/null; }
wd_bg "$work/floor.out" wine "$floor"
floor_unix_pid=${wd_pids[-1]}
wd_until 30 _ready "$work/floor.out" || { echo "bare_layered_window did not start" >&2; exit 1; }
if [ "$windows" -gt 0 ]; then
  wd_bg "$work/others.out" wine "$others" --rect 40,40,480,360 --count "$windows" --background
  wd_until 60 _ready "$work/others.out" || { echo "the $windows windows did not open" >&2; exit 1; }
fi
wd_window focused "$helper" "$work" 200,150,500,350 FFFFFF

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# The wineserver's time for the other programs alone, before dunmora.exe starts.
b0=$(cpu_ticks "$server_pid") tb0=$(date +%s%N)
sleep "$seconds"
b1=$(cpu_ticks "$server_pid") tb1=$(date +%s%N)

# The floor of the CPU figure, over the same time before dunmora.exe starts: a program that
# only asks the foreground window and lists the windows with one rectangle each, every 250 ms.
wd_bg "$work/poll_floor.out" wine "$floor" --poll 250
poll_floor_pid=${wd_pids[-1]}
wd_until 30 _ready "$work/poll_floor.out" || { echo "bare_layered_window --poll did not start" >&2; exit 1; }
sleep 2
p0=$(cpu_ticks "$poll_floor_pid") ps0=$(cpu_ticks "$server_pid") tp0=$(date +%s%N)
sleep "$seconds"
p1=$(cpu_ticks "$poll_floor_pid") ps1=$(cpu_ticks "$server_pid") tp1=$(date +%s%N)
kill -9 "$poll_floor_pid"
wait "$poll_floor_pid" 2>/dev/null || true

wine "$exe" > "$work/dunmora.out" 2>&1 < /dev/null &
app_pid=$!   # the Unix process that runs dunmora.exe (wine execs its loader in place)
wd_pids+=($app_pid)
wd_until 40 wd_alpha_is "$probe" 153 || { echo "dunmora.exe did not dim" >&2; exit 1; }
sleep 5  # the start-up's own work done

a0=$(cpu_ticks "$app_pid") s0=$(cpu_ticks "$server_pid")
t0=$(date +%s%N)
sleep "$seconds"  # the measuring time itself
a1=$(cpu_ticks "$app_pid") s1=$(cpu_ticks "$server_pid")
t1=$(date +%s%N)
rss=$(rss_kb "$app_pid")
working_set() { wine "$probe" proc-stats "$1" 2>/dev/null | tr -d '\r' | awk '{print $3 + 0}'; }
ws=$(working_set dunmora.exe)
floor_ws=$(working_set bare_layered_window.exe)
floor_rss=$(rss_kb "$floor_unix_pid")
wall_ms=$(( (t1 - t0) / 1000000 )) base_ms=$(( (tb1 - tb0) / 1000000 ))
poll_ms=$(( (tp1 - tp0) / 1000000 ))
awk -v a0="$a0" -v a1="$a1" -v s0="$s0" -v s1="$s1" -v b0="$b0" -v b1="$b1" -v bw="$base_ms" -v hz="$ticks" \
    -v p0="$p0" -v p1="$p1" -v ps0="$ps0" -v ps1="$ps1" -v pw="$poll_ms" \
    -v w="$wall_ms" -v rss="$rss" -v ws="${ws:-0}" \
    -v fws="${floor_ws:-0}" -v frss="${floor_rss:-0}" -v s="$seconds" -v n="$windows" 'BEGIN {
  app = (a1 - a0) * 1000 / hz; server = (s1 - s0) * 1000 / hz
  printf "idle %d s, dimming on, focus still, %d windows of another program behind the focused one\n", s, n
  printf "cpu: dunmora.exe %d ms, the wineserver %d ms, together %d ms in %d ms = %.2f %% of one core (dunmora.exe %.2f %%, the wineserver %.2f %%; goal: together at most 0.3 %%)\n",
    app, server, app + server, w, 100 * (app + server) / w, 100 * app / w, 100 * server / w
  printf "     the wineserver before dunmora.exe started (the other programs alone): %d ms in %d ms = %.2f %%\n",
    (b1 - b0) * 1000 / hz, bw, 100 * (b1 - b0) * 1000 / hz / bw
  pa = (p1 - p0) * 1000 / hz; ps = (ps1 - ps0) * 1000 / hz
  printf "     its floor, before dunmora.exe started: a program that only lists the windows with one rectangle each every 250 ms: %d ms, the wineserver %d ms, together %d ms in %d ms = %.2f %% (its own %.2f %%, the wineserver %.2f %%)\n",
    pa, ps, pa + ps, pw, 100 * (pa + ps) / pw, 100 * pa / pw, 100 * ps / pw
  printf "working set: dunmora.exe %.1f MB (%.1f MB resident on Linux); floor bare_layered_window %.1f MB (%.1f MB resident); ratio %.2f (goal: at most 1.5)\n",
    ws / 1048576, rss / 1024, fws / 1048576, frss / 1024, (fws > 0 ? ws / fws : 0)
}'
