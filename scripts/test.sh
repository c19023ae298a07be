#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test suite, in stages:
#   packages          the Debian packages, node, and the npm packages of the test drivers
#   configure         both builds' configure steps
#   web build         the settings front end's packages and web/dist (scripts/web.sh build)
#   testhost build    dunmora_testhost, which the front end's browser runs drive, and the
#                     Linux clients of the Wine tests: compiled while the front end is built,
#                     linked after it
#   native compile    the rest of the native build's compiles
#   native build      the native build (Linux g++), with the built front end
#   web unit tests    the front end's unit tests and the browser runs of its built pages
#   web e2e           its browser runs against the native build's dunmora_testhost
#   native tests      the native build's tests
#   windows build     the windows build (mingw-w64), its compiles first, as the native one's
#   Wine prefix       the Wine prefix the Wine tests start from
#   Wine tests        the windows build's tests under Wine in Xvfb, and Linux clients against
#                     its servers
# The builds compile while the front end is built: the one thing of theirs that needs it, the
# embedded web/dist, is compiled when they are configured again after it (the front end is
# built into a folder of its own and takes web/dist's place whole at its end, so no compile
# or configure step ever reads a web/dist half written). The windows build,
# the Wine prefix and then the Wine tests go beside the native build and its tests (with
# fewer than 4 CPUs the Wine tests wait for the native tests); the web tests, which spend
# most of their time waiting on the browser, start once dunmora_testhost is linked, beside
# the rest of the native build. The compilers run at a lower priority than the tests beside
# them (see windows_priority). The output of a stage run beside others follows when it ends.
# Ends non-zero when anything fails; the summary gives each stage's wall time, result and CPU
# time (of its processes) and the compiler cache's hit rate. The caches live outside the clone (scripts/deps.sh), so that a
# second run, or another clone on the same machine, reuses them.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/deps.sh
use_dunmora_caches "$root"
# nproc follows the CPU affinity (taskset) the run was started with.
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p build
run_start=$SECONDS

stage_names=() stage_times=() stage_results=()
status=0
failed=()  # stages that failed: later stages that need them do not run

stage_log() { echo "$root/build/logs/${1// /-}.log"; }  # NAME: the output file of a stage run beside others
# stage_run NAME FUNCTION: FUNCTION in a subshell of its own, whose CPU time (its processes',
# user and system, once they have ended) goes to NAME's .cpu file for the summary.
stage_run() {
  local log
  log=$(stage_log "$1")
  (
    "$2"
    rc=$?
    # times (in this shell, not in a pipe's subshell): this shell's user and system time, then
    # its children's ("1m2.5s 0m3.1s").
    times > "$log.times"
    tail -n1 "$log.times" | awk '{
      t = 0
      for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
      printf "%d\n", t + 0.5 }' > "$log.cpu"
    rm -f "$log.times"
    exit $rc
  )
}
# stage_mark NAME RC: records that the stage NAME has ended, with RC, for the stages run
# beside it that wait for it (stage_ended_ok).
stage_mark() {
  local log
  log=$(stage_log "$1")
  echo "$2" > "$log.rc"
  echo $SECONDS > "$log.end"
}
# Nothing has ended yet: no marks of an earlier run.
rm -rf build/logs
mkdir -p build/logs

# stage_needs_failed NAME [NEEDED STAGE...]: true, with NAME recorded as not run (and failed),
# when one of the stages it needs has failed.
stage_needs_failed() {
  local name=$1 need
  shift
  for need in "$@"; do
    if [[ " ${failed[*]} " == *" $need "* ]]; then
      echo "==> $name: not run ($need failed)"
      stage_names+=("$name") stage_times+=(0) stage_results+=("not run")
      failed+=("$name")
      status=1
      stage_mark "$name" 1
      return 0
    fi
  done
  return 1
}

# stage NAME FUNCTION [NEEDED STAGE...]: runs FUNCTION as the stage NAME and records its time
# and result; it is not run (and counts as failed) when a stage it needs has failed.
stage() {
  local name=$1 fn=$2 t0 rc
  shift 2
  stage_needs_failed "$name" "$@" && return
  echo "==> $name"
  t0=$SECONDS
  stage_run "$name" "$fn"
  rc=$?
  stage_mark "$name" $rc
  stage_names+=("$name") stage_times+=(0) stage_results+=(running)
  stage_record $((${#stage_names[@]} - 1)) $rc $((SECONDS - t0))
}

# stage_record SLOT RC SECONDS: the time and result of the stage in SLOT.
stage_record() {
  stage_times[$1]=$3
  if [ "$2" -eq 0 ]; then
    stage_results[$1]=ok
  else
    stage_results[$1]=FAILED
    failed+=("${stage_names[$1]}")
    status=1
  fi
}

# stage_start NAME FUNCTION [NEEDED STAGE...]: as stage, but FUNCTION runs in the background, with
# its output kept in build/logs until stage_join NAME waits for it, prints the output and records
# the result. Its time in the summary is its own: from its start, or from the end of its wait for
# other stages (stage_begins), to its end.
declare -A bg_pid=() bg_start=() bg_slot=()
stage_start() {
  local name=$1 fn=$2 log rc
  shift 2
  stage_needs_failed "$name" "$@" && return
  log=$(stage_log "$name")
  echo "==> $name: started, beside the next stages (output: $log, shown when it ends)"
  # The end's time goes into a file of its own: the stage may end long before stage_join.
  { stage_run "$name" "$fn"; rc=$?; stage_mark "$name" $rc; exit $rc; } > "$log" 2>&1 < /dev/null &
  bg_pid[$name]=$! bg_start[$name]=$SECONDS bg_slot[$name]=${#stage_names[@]}
  stage_names+=("$name") stage_times+=(0) stage_results+=(running)
}
stage_join() {
  local name=$1 rc slot end begin log
  log=$(stage_log "$name")
  [ -n "${bg_pid[$name]:-}" ] || return 0
  wait "${bg_pid[$name]}"
  rc=$?
  slot=${bg_slot[$name]}
  end=$(cat "$log.end" 2>/dev/null || echo $SECONDS)
  # A stage that first waits for others counts from the end of its wait (stage_begins).
  begin=$(cat "$log.begin" 2>/dev/null || echo "${bg_start[$name]}")
  echo "==> $name (ran beside the stages above, ended after $((end - begin)) s; its output)"
  cat "$log"
  stage_record "$slot" $rc $((end - begin))
  unset "bg_pid[$name]"
}

# stage_begins NAME: the stage NAME, run beside others, has ended its wait for other stages:
# its time counts from now.
stage_begins() { echo $SECONDS > "$(stage_log "$1").begin"; }

# stage_ended_ok NAME: waits until the stage NAME has ended (from any process: a stage beside
# others may wait on another); true when it passed.
stage_ended_ok() {
  local log
  log=$(stage_log "$1")
  while [ ! -f "$log.end" ]; do sleep 0.2; done
  [ "$(cat "$log.rc" 2>/dev/null)" = 0 ]
}

ccache_counter() {  # NAME: a counter of the compiler cache's statistics
  ccache --print-stats 2>/dev/null | awk -v k="$1" '$1 == k {print $2; found=1} END {if (!found) print 0}'
}
ccache_hits_before=0 ccache_misses_before=0

# ---------------------------------------------------------------------------------------------
# Packages, node and the npm packages: before any build is configured, since the
# configuration looks for the tools (node registers the MCP SDK tests).
packages() {
  ensure_packages "${dunmora_packages[@]}" || return 1
  ensure_node || { echo "node and npm are required (the MCP SDK driver, the front end)"; return 1; }
  echo "node $(node --version), npm $(npm --version), npm cache $npm_config_cache"
  echo "compiler cache $CCACHE_DIR"
  (cd tests/mcp/node && npm ci --no-audit --no-fund --prefer-offline) || return 1
}

# ---------------------------------------------------------------------------------------------
# The compilers run below the tests' priority. With 4 CPUs or more, the windows build comes
# first: the Wine tests after it are the longest chain of the run. The native compiles take
# only what nothing else wants (SCHED_IDLE), so that the Wine tests beside them see an idle
# machine (they wait on Wine's server, and slow down several times behind busy CPUs); its
# links run as the windows build's. dunmora_testhost's compiles come first among them, so
# that the browser runs start early. With fewer CPUs the Wine tests wait for the native
# tests: both builds alike then.
if [ "$jobs" -ge 4 ]; then
  windows_priority=2 native_compile_priority=idle native_link_priority=2
else
  windows_priority=5 native_compile_priority=5 native_link_priority=5
fi

# at_priority LEVEL COMMAND...: COMMAND at LEVEL, a nice value or "idle" (SCHED_IDLE; nice 19
# where that cannot be set).
at_priority() {
  local level=$1
  shift
  if [ "$level" != idle ]; then
    nice -n "$level" "$@"
  elif chrt --idle 0 true 2>/dev/null; then
    chrt --idle 0 "$@"
  else
    nice -n 19 "$@"
  fi
}

# compile_objects BUILD_DIR PRIORITY [TARGET...]: the compiles of the configured build (not its
# links) that the TARGETs (default: all) need, but the embedded front end's: the web/dist it
# reads may be replaced by the web build beside them. That one is compiled, and what needs it
# linked, when the build is run again after the front end's build.
compile_objects() {
  local dir=$1 priority=$2 listed needed objects
  shift 2
  [ $# -gt 0 ] || set -- all
  listed=$(ninja -C "$dir" -t targets all | awk -F': ' '$2 ~ /^(C|CXX)_COMPILER__/ {print $1}' |
    grep -vE '/generated/embedded_asset_files\.cpp\.o(bj)?$' | sort) || return 1
  # Only what the targets need: not the objects of a library the build leaves out (GoogleMock).
  needed=$(ninja -C "$dir" -t commands "$@" | grep -oE ' -o [^ ]+' | awk '{print $2}' | sort -u) || return 1
  objects=$(comm -12 <(echo "$listed") <(echo "$needed"))
  [ -n "$objects" ] || { echo "no compiles found in $dir for $*"; return 1; }
  # shellcheck disable=SC2086
  at_priority "$priority" ninja -C "$dir" -j "$jobs" $objects
}

# The builds are configured before the front end is built, so that the configure step never
# reads a web/dist being written; when they are run whole after the front end's build, the
# new web/dist makes them configure again and embed it.
configure_builds() {
  local rc=0
  cmake --preset native >/dev/null &
  local native=$!
  # The windows build refuses to be configured without the front end; that check waits for
  # its build's end.
  cmake --preset windows -DDUNMORA_REQUIRE_WEB=OFF >/dev/null || rc=1
  wait $native || rc=1
  return $rc
}

# embedded_set_exists BUILD_DIR: every file the build's embedded front end names (as its last
# configure step found them) is there. Checked once the front end is built: when web/dist was
# current at the start, before the build is configured again (a second build of the same
# sources gives the same files, so the set of the configure before it must still hold);
# otherwise after that configure step.
embedded_set_exists() {
  local dir=$1 source=$1/src/generated/embedded_asset_files.cpp file missing=0 count=0
  [ -f "$source" ] || { echo "$source is missing"; return 1; }
  while IFS= read -r file; do
    count=$((count + 1))
    [ -f "$dir/$file" ] || { echo "$dir embeds $file, which is not there"; missing=1; }
  done < <(sed -nE 's/^\.incbin "(.*)"$/\1/p' "$source")
  [ "$count" -gt 0 ] || { echo "$source names no files"; return 1; }
  [ $missing -eq 0 ] && echo "$dir: the $count embedded files are there ($(sed -n 's/^\/\/ Generated from the files of \([^;]*\);.*/\1/p' "$source"))"
}
# check_embedded_set BUILD_DIR PRESET: the check above at its place; after it the build is
# configured again (it embeds the web/dist now there).
check_embedded_set() {
  if [ "$web_was_current" = 1 ]; then
    embedded_set_exists "$1" || { echo "web/dist's build gave other files than the one of the same sources before it"; return 1; }
    cmake --preset "$2" >/dev/null || return 1
  else
    cmake --preset "$2" >/dev/null || return 1
    embedded_set_exists "$1"
  fi
}

# The front end's browser runs need only dunmora_testhost, the Wine tests only two Linux
# clients: they are compiled first, beside the windows build, and linked once the front end
# they embed is built. The rest of the native build's compiles come after them.
testhost_targets=(dunmora_testhost bridge_remote_client bridge_app_client)
testhost_build() {
  compile_objects build/native $native_compile_priority "${testhost_targets[@]}" || return 1
  stage_ended_ok "web build" || { echo "the web build failed: dunmora_testhost embeds web/dist"; return 1; }
  check_embedded_set build/native native || return 1
  at_priority $native_link_priority cmake --build --preset native -j "$jobs" --target "${testhost_targets[@]}"
}
native_compile() { compile_objects build/native $native_compile_priority; }
native_build() { at_priority $native_link_priority cmake --build --preset native -j "$jobs"; }

# The settings front end: its packages and web/dist, which both builds embed; its unit tests
# after it, its browser runs after the native build, whose dunmora_testhost they drive.
web_build() { bash scripts/web.sh build; }
web_unit() { bash scripts/web.sh unit; }
web_e2e() { DUNMORA_NATIVE_BUILD="$root/build/native" bash scripts/web.sh e2e; }

native_tests() {
  ctest --preset native -j "$jobs" 2>&1 | tee build/native/ctest.log | grep -vE '^ *[0-9]+/[0-9]+ Test +#'
  grep -q "100% tests passed" build/native/ctest.log || return 1
  if [ -x build/native/bench/engine_bench ]; then
    echo "==> engine benchmark (smoke run, figures not judged)"
    DUNMORA_BENCH_EVENTS=20000 build/native/bench/engine_bench --benchmark_min_time=0.01 || return 1
  fi
}

# ---------------------------------------------------------------------------------------------
windows_build() {
  compile_objects build/windows $windows_priority || return 1
  stage_ended_ok "web build" || { echo "the web build failed: the windows build needs web/dist"; return 1; }
  check_embedded_set build/windows windows || return 1
  at_priority $windows_priority cmake --build --preset windows -j "$jobs" || return 1
  # The program is the same wherever the clone is: it names its sources relative to the clone.
  if grep -qaF "$root/" build/windows/src/dunmora.exe; then
    echo "dunmora.exe carries the clone's folder $root: $(grep -aoF "$root/" build/windows/src/dunmora.exe | wc -l) times"
    return 1
  fi
}

# The prefix the Wine tests start from, made beside the builds.
wine_prefix() {
  local prefix="$root/build/windows/wineprefix" template="$root/build/windows/wine-template"
  rm -rf "$prefix" "$template" "$template.lock"
  WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DUNMORA_WINE_TEMPLATE="$template" \
    xvfb-run -a bash -c '
    set -u
    wineboot -i >/dev/null 2>&1; wineserver -w
    # The template of the throwaway prefixes: a copy of this new prefix (made with hard links
    # where Wine only reads), which costs far less than a second wineboot.
    source scripts/wine_desktop.sh
    wd_template_from "$WINEPREFIX" "$DUNMORA_WINE_TEMPLATE" || echo "no template copy: the first test that needs one makes it"
  '
  [ -f "$prefix/system.reg" ] || { echo "wineboot made no prefix in $prefix"; return 1; }
}

# The Wine tests start once the windows build and the prefix are there, beside the native
# build and its tests; with fewer than 4 CPUs, after the native tests. The cross-build tests
# wait for the native clients they run (the testhost build).
wine_tests() {
  local prefix="$root/build/windows/wineprefix"
  stage_ended_ok "windows build" || { echo "not run: the windows build failed"; return 1; }
  stage_ended_ok "Wine prefix" || { echo "not run: the Wine prefix could not be made"; return 1; }
  if [ "$jobs" -lt 4 ]; then stage_ended_ok "native tests"; fi
  stage_begins "Wine tests"
  export DUNMORA_NATIVE_CLIENTS_END="$(stage_log "testhost build").end"
  # The end marks (in build/logs) of the stages the black-box tests wait for.
  local quiet_after="" after
  for after in "native tests" "web unit tests" "web e2e"; do
    quiet_after+=" $(basename "$(stage_log "$after")").end"
  done
  export DUNMORA_QUIET_AFTER=$quiet_after
  export DUNMORA_BLACKBOX_JOBS=$(( jobs / 2 < 1 ? 1 : (jobs / 2 > 3 ? 3 : jobs / 2) ))
  # The tests that need a desktop of their own run in throwaway copies of the prefix.
  export DUNMORA_WINE_TEMPLATE="$root/build/windows/wine-template"
  rm -rf build/windows/cross.status build/windows/ctest*.log build/windows/wine-run-holds.log
  export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  xvfb-run -a bash -c '
    set -u
    t0=$SECONDS
    # One wineserver for the whole run; the first program start brings up the Wine
    # services with their output detached, so that ctest does not wait on them.
    wineserver -p >/dev/null 2>&1 &
    wine cmd /c exit >/dev/null 2>&1 </dev/null
    # The desktop (explorer.exe /desktop) that first start may bring up ends a few seconds
    # after its last program has gone; the next program to need it starts it again and hands
    # it its own output, which ctest then waits on for as long as the desktop is in use (the
    # whole run). A program of our own brings it up with its output detached and keeps it for
    # the whole run; wineserver -k ends it with the rest (scripts/wine_desktop.sh).
    source scripts/wine_desktop.sh
    if ! wd_keep_desktop build/windows/tests/wine_desktop_hold.exe build/windows/desktop_hold.out; then
      echo "FAIL: the Wine desktop could not be kept for the run"
      wineserver -k
      exit 1
    fi
    echo "Wine services up after $((SECONDS - t0)) s"
    # The unit and desktop tests run once: a failure counts.
    ctest --preset windows -LE blackbox 2>&1 | tee build/windows/ctest.log
    echo "==> cross-build tests (Linux clients, Wine servers)"
    cross=0
    while [ ! -f "$DUNMORA_NATIVE_CLIENTS_END" ]; do sleep 0.2; done
    if [ "$(cat "${DUNMORA_NATIVE_CLIENTS_END%.end}.rc")" != 0 ]; then
      echo "cross-build tests not run: their native clients were not built"
      echo "cross=1" > build/windows/cross.status
      wineserver -k
      exit 0
    fi
    # Linux clients against servers of the windows build under Wine, over 127.0.0.1.
    bash tests/bridge/bridge_remote_check.sh build/native/tests/bridge_remote_client \
      build/windows/tests/bridge_remote_server.exe build/windows/bridge_remote_wine || cross=1
    # The real dunmora.exe with its settings page bridge driven from Linux, restarted through
    # it, and updated through it.
    for mode in bridge restart; do
      bash tests/app/app_exe_test.sh $mode build/windows/src/dunmora.exe build/windows/tests/app_probe.exe \
        build/windows/tests/overlay_helper_window.exe build/windows/tests/app_exe build/native/tests/bridge_app_client || cross=1
    done
    # A real update installation through the bridge, by the build of dunmora.exe that takes
    # its update address and key from the environment.
    bash tests/app/app_exe_test.sh install build/windows/tests/loopback_update/dunmora.exe build/windows/tests/app_probe.exe \
      build/windows/tests/overlay_helper_window.exe build/windows/tests/app_exe build/native/tests/bridge_app_client || cross=1
    # The settings window of the real dunmora.exe, opened from Linux chromium: the served
    # files, the dimming switch and intensity slider, a rule keeping a window bright.
    bash web/browser/wine-served.sh build/windows/src/dunmora.exe build/windows/web_served --browser || cross=1
    bash tests/web/wine_flow.sh build/windows/src/dunmora.exe build/windows/tests/app_probe.exe \
      build/windows/tests/overlay_helper_window.exe build/windows/web_wine || cross=1
    bash tests/web/wine_rules_flow.sh build/windows/src/dunmora.exe build/windows/tests/app_probe.exe \
      build/windows/tests/overlay_helper_window.exe build/windows/web_rules || cross=1
    # The main command as the README gives it, headless: it reuses this windows build and
    # web/dist, and must end with 0 and the picture of the dimming.
    bash tests/app/run_sh_test.sh build/windows/run_sh || cross=1
    [ $cross -eq 0 ] && echo "cross-build tests passed" || echo "cross-build tests failed"
    echo "cross=$cross" > build/windows/cross.status
    # The black-box tests of dunmora.exe (label blackbox) time the program as a user would
    # see it: they run last, once the other tests beside them have ended (behind busy CPUs a
    # later start of the program takes seconds), up to 3 at a time on a machine with CPUs to
    # spare (each has its own X server and prefix). A failure counts, as everywhere else.
    for mark in $DUNMORA_QUIET_AFTER; do
      while [ ! -f "build/logs/$mark" ]; do sleep 0.2; done
    done
    ctest --preset windows -L blackbox -j "$DUNMORA_BLACKBOX_JOBS" 2>&1 | tee build/windows/ctest-blackbox.log
    echo "Wine tests ended after $((SECONDS - t0)) s"
    wineserver -k
    rm -f "$wd_hold"
  '
  local rc=0
  grep -q "100% tests passed" build/windows/ctest.log || rc=1
  grep -q "100% tests passed" build/windows/ctest-blackbox.log || rc=1
  grep -q "cross=0" build/windows/cross.status 2>/dev/null || rc=1
  return $rc
}

# ---------------------------------------------------------------------------------------------
stage packages packages
[ ${#failed[@]} -eq 0 ] || { echo "the packages could not be installed"; exit 1; }
ccache_hits_before=$(( $(ccache_counter direct_cache_hit) + $(ccache_counter preprocessed_cache_hit) ))
ccache_misses_before=$(ccache_counter cache_miss)
# Whether web/dist is that of the sources as they are, from an earlier run (scripts/run.sh,
# scripts/test.sh): then its build here must give the same files.
web_was_current=0
bash scripts/web.sh current && web_was_current=1
stage "configure" configure_builds
stage_start "web build" web_build
stage_start "windows build" windows_build "configure"
stage_start "Wine prefix" wine_prefix "configure"
stage_start "Wine tests" wine_tests "configure"
stage "testhost build" testhost_build "configure"
stage_join "web build"
stage_start "web unit tests" web_unit "web build"
stage_start "web e2e" web_e2e "testhost build"
stage "native compile" native_compile "configure"
stage "native build" native_build "native compile" "web build"
stage "native tests" native_tests "native build"
stage_join "windows build"
stage_join "Wine prefix"
stage_join "Wine tests"
stage_join "web unit tests"
stage_join "web e2e"

echo "==> summary"
# Each stage's wall time and result, and the CPU time of its processes.
for i in "${!stage_names[@]}"; do
  t=${stage_times[$i]}
  cpu=$(cat "$(stage_log "${stage_names[$i]}").cpu" 2>/dev/null)
  printf '  %-14s %3d:%02d  %-8s %s\n' "${stage_names[$i]}" $((t / 60)) $((t % 60)) "${stage_results[$i]}" \
    "${cpu:+$cpu s CPU}"
done
t=$((SECONDS - run_start))
printf '  %-14s %3d:%02d  (%d parallel jobs)\n' "whole run" $((t / 60)) $((t % 60)) "$jobs"
hits=$(( $(ccache_counter direct_cache_hit) + $(ccache_counter preprocessed_cache_hit) - ccache_hits_before ))
misses=$(( $(ccache_counter cache_miss) - ccache_misses_before ))
if [ $((hits + misses)) -gt 0 ]; then
  echo "  compiler cache: $hits hits, $misses misses, hit rate $((100 * hits / (hits + misses)))% ($CCACHE_DIR)"
else
  echo "  compiler cache: no compilations ($CCACHE_DIR)"
fi
df -h "$root" | tail -n1 | awk '{print "  disk: " $4 " free after the run"}'
ctest_logs=(build/native/ctest.log build/windows/ctest.log build/windows/ctest-blackbox.log)
for log in "${ctest_logs[@]}"; do
  [ -f "$log" ] && echo "  $log: $(grep -hE "tests passed|tests failed" "$log")"
done
cat build/windows/cross.status 2>/dev/null | sed 's/^/  /' || echo "  cross-build tests did not run"
# What each failed test said, last, where a long log's end is read first: the failed checks
# with the lines they print after them, and the names of the failed cases.
for log in "${ctest_logs[@]}"; do
  [ -f "$log" ] && grep -qE '^\[  FAILED  \]|: Failure$' "$log" || continue
  echo "  what failed in $log:"
  grep -hE -A6 ': Failure$' "$log" | head -n 80 | sed 's/^/    /'
  grep -hE '^\[  FAILED  \] [A-Za-z_0-9]+\.' "$log" | sed -E 's/ \([0-9]+ ms\)$//' | sort -u | head -n 20 | sed 's/^/    /'
done
# A test program under Wine that left a process holding its output, or that printed its last
# line and did not end (cmake/wine-run.sh.in): what was seen of it.
if [ -s build/windows/wine-run-holds.log ]; then
  echo "  what build/windows/wine-run-holds.log says of test programs that did not end or left processes:"
  head -n 40 build/windows/wine-run-holds.log | sed 's/^/    /'
fi
# The cross-build and black-box tests are scripts: each failure is one "FAIL: " line.
if grep -qs '^FAIL: ' "$(stage_log "Wine tests")"; then
  echo "  what the test scripts under Wine said failed:"
  grep -h '^FAIL: ' "$(stage_log "Wine tests")" | head -n 20 | sed 's/^/    /'
fi
exit $status
