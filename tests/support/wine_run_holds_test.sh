#!/usr/bin/env bash
# The test programs' runs under Wine leave nothing holding their output, in an X server and a
# Wine prefix of this test's own:
#   - the desktop is kept by the run's holder (wd_keep_desktop) also when the desktop Wine's
#     first start brought up has already ended (as on a busy machine), so that a window of a
#     test program does not start it (and hand it the program's output);
#   - a test program that leaves a process running (process_job_win_tests) ends with nothing
#     of it left: its job ends the process;
#   - wine-run.sh fails a program that leaves a process holding its output, and names it.
#
#   wine_run_holds_test.sh WINE_RUN HOLD_EXE JOB_TESTS_EXE HELPER_EXE OUT_DIR
#
# Every wait polls its condition against a deadline.
set -u
wine_run=$1 hold=$2 job_tests=$3 helper=$4 out=$5
out=$(mkdir -p "$out" && cd "$out" && pwd)  # Wine wants an absolute prefix
work="$out/work"
rm -rf "$work"
mkdir -p "$work"
source "$(dirname "$0")/../../scripts/wine_desktop.sh"
trap wd_cleanup EXIT
export DUNMORA_WINE_RUN_HOLDS_LOG="$work/holds.log"

fail() { echo "FAIL: $*"; exit 1; }

wd_need_tools Xvfb xdpyinfo wine wineserver pgrep || fail "tools missing"
wd_start_x "$work" || fail "no X server"
wd_prefix "$out/prefix" || fail "no Wine prefix"

# The desktop processes of this prefix.
desktops() {
  local pid
  for pid in $(pgrep -f 'explorer.exe /desktop'); do
    { tr '\0' '\n' < "/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; } 2>/dev/null && echo "$pid"
  done
}
no_desktop() { [ -z "$(desktops)" ]; }
wd_until 60 no_desktop || fail "the desktop of Wine's first start did not end by itself: $(desktops)"
echo "the desktop of Wine's first start has ended"

wd_keep_desktop "$hold" "$work/hold.out" || fail "the run's holder did not bring the desktop up"
kept=$(desktops)
[ -n "$kept" ] || fail "the holder said the desktop is up, but no desktop process runs"
echo "desktop kept by the holder: process $kept"

# run_bounded SECONDS OUT COMMAND...: COMMAND with its output (both streams, through a pipe as
# ctest reads it) on OUT; its exit code, or 124 when it has not ended (and its output is
# still held) SECONDS later.
run_bounded() {
  local limit=$1 file=$2
  shift 2
  ( "$@" 2>&1 | cat > "$file"; exit "${PIPESTATUS[0]}" ) &
  local pid=$! end=$((SECONDS + limit))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -ge $end ] && { kill "$pid" 2>/dev/null; return 124; }
    sleep 0.2
  done
  wait "$pid"
}

# A window of a test program: the desktop stays the holder's, and the program's output closes
# at its end.
t0=$SECONDS
run_bounded 60 "$work/window.out" bash -c 'sleep 2 | "$0" "$1" --rect 40,40,200,160 --color FF0000 --lifetime-ms 60000' \
  "$wine_run" "$helper"
rc=$?
[ $rc -eq 0 ] || fail "a test program's window: exit $rc after $((SECONDS - t0)) s: $(cat "$work/window.out")"
[ "$(desktops)" = "$kept" ] || fail "the desktop is not the holder's any more (now: $(desktops); the holder's: $kept)"
echo "a test program's window: its output closed at its end ($((SECONDS - t0)) s), the desktop still the holder's"

# A test program that leaves a copy of itself running, for two minutes: its job ends the copy.
t0=$SECONDS
run_bounded 90 "$work/job.out" "$wine_run" "$job_tests"
rc=$?
[ $rc -eq 0 ] || fail "process_job_win_tests: exit $rc after $((SECONDS - t0)) s: $(cat "$work/job.out")"
grep -q 'still hold its output' "$work/job.out" && fail "process_job_win_tests left a process: $(cat "$work/job.out")"
echo "a test program that left a process running: nothing of it left ($((SECONDS - t0)) s)"

# wine-run.sh itself: a program that leaves a process with its output (start.exe's, which is
# in no job) fails, with the process named.
t0=$SECONDS
input="$work/left.in"
mkfifo "$input"
exec {held}<> "$input"
run_bounded 90 "$work/left.out" bash -c '"$0" start /unix "$1" --rect 300,40,200,160 --color 00FF00 --lifetime-ms 120000 < "$2"' \
  "$wine_run" "$helper" "$input"
rc=$?
exec {held}>&-
[ $rc -ne 0 ] && [ $rc -ne 124 ] || fail "a program that left a process holding its output: exit $rc after $((SECONDS - t0)) s"
grep -q 'still hold its output' "$work/left.out" || fail "no report of the process left: $(cat "$work/left.out")"
grep -q 'overlay_helper_window' "$work/left.out" || fail "the process left is not named: $(cat "$work/left.out")"
echo "a program that left a process holding its output: failed after $((SECONDS - t0)) s, the process named"
echo "PASS"
