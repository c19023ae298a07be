#!/usr/bin/env bash
# The settings front end: installs its locked packages, builds web/dist (embedded into the
# program by the CMake build), runs its unit tests and its browser runs (playwright-core on
# Debian's chromium; no browser is ever downloaded). Ends non-zero on any failure.
#   scripts/web.sh build   npm ci and the build of web/dist (before the C++ builds embed it)
#   scripts/web.sh unit    the unit tests, the browser runs of the built pages alone, and a
#                          second build that must give web/dist's bytes again
#   scripts/web.sh current ends with 0 when web/dist was built by this script from the sources
#                          as they are now (no source is newer than its build)
#   scripts/web.sh e2e     the browser runs against dunmora_testhost (after the native build)
#   scripts/web.sh test    unit and e2e
#   scripts/web.sh         all of them
# The runs of a mode go side by side, DUNMORA_WEB_JOBS at a time (default: half of the
# CPUs, 1 to 4): they spend most of their time waiting on the browser. Each run's output
# follows when it ends.
set -euo pipefail
mode=${1:-all}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/web"
# The end of the last build of web/dist by this script (kept or replaced, see below).
stamp=.dist-stamp
if [ "$mode" = current ]; then
  [ -f dist/index.html ] && [ -f "$stamp" ] && [ -d node_modules ] &&
    [ -z "$(find src public index.html package.json package-lock.json vite.config.ts tsconfig.json \
             -newer "$stamp" -print -quit)" ]
  exit
fi
command -v npm >/dev/null || { echo "web.sh: npm is missing" >&2; exit 1; }
cache="${XDG_CACHE_HOME:-$HOME/.cache}/dunmora/npm"
mkdir -p "$cache"
status=0

if [ "$mode" = build ] || [ "$mode" = all ]; then
  echo "==> web: npm ci"
  npm ci --no-audit --no-fund --cache "$cache"
  echo "==> web: build"
  # The build goes to a folder of its own and takes web/dist's place whole at its end, so that
  # nothing ever reads a web/dist half written. A build that gives the same bytes as the
  # web/dist there leaves it as it is (with its times), and nothing that embeds it is built
  # again.
  rm -rf .dist-new .dist-old
  npm run build -- --outDir .dist-new --emptyOutDir
  if [ -d dist ] && diff -r dist .dist-new >/dev/null 2>&1; then
    echo "web/dist: the same bytes as before, kept"
  elif [ -d dist ]; then
    # One rename that swaps the two folders (renameat2 RENAME_EXCHANGE); where the file system
    # cannot, two renames.
    python3 - <<'SWAP' || { mv -T dist .dist-old && mv -T .dist-new dist && mv -T .dist-old .dist-new; }
import ctypes, os
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
if libc.renameat2(AT_FDCWD, b".dist-new", AT_FDCWD, b"dist", RENAME_EXCHANGE) != 0:
    raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))
SWAP
  else
    mv -T .dist-new dist
  fi
  rm -rf .dist-new .dist-old
  touch "$stamp"
  # The component gallery (development only, not embedded) for the screenshots.
  npm run gallery:build
fi
[ "$mode" = build ] && exit 0

[ -x /usr/bin/chromium ] || { echo "web.sh: /usr/bin/chromium is missing (Debian package chromium)" >&2; exit 1; }
cpus=$(nproc 2>/dev/null || echo 1)
default_jobs=$((cpus / 2))
[ "$default_jobs" -lt 1 ] && default_jobs=1
[ "$default_jobs" -gt 4 ] && default_jobs=4
web_jobs=${DUNMORA_WEB_JOBS:-$default_jobs}
logs=$(mktemp -d "${TMPDIR:-/tmp}/dunmora-web.XXXXXX")
trap 'rm -rf "$logs"' EXIT

# run_all "NAME|COMMAND"...: runs the commands, at most $web_jobs at a time; a run's output is
# printed, whole, when it ends. Sets status to 1 when one fails.
declare -A run_name=() run_start=() run_log=()
runs=0
finish_one() {
  local pid rc
  wait -n -p pid "${!run_name[@]}" && rc=0 || rc=$?
  echo "==> web: ${run_name[$pid]} ($((SECONDS - run_start[$pid])) s, $([ "$rc" -eq 0 ] && echo ok || echo FAILED))"
  cat "${run_log[$pid]}"
  [ "$rc" -eq 0 ] || status=1
  unset "run_name[$pid]" "run_start[$pid]" "run_log[$pid]"
}
run_all() {
  local item log
  for item in "$@"; do
    while [ ${#run_name[@]} -ge "$web_jobs" ]; do finish_one; done
    runs=$((runs + 1))
    log="$logs/$runs.log"
    bash -c "${item#*|}" > "$log" 2>&1 < /dev/null &
    run_name[$!]=${item%%|*} run_start[$!]=$SECONDS run_log[$!]=$log
  done
  while [ ${#run_name[@]} -gt 0 ]; do finish_one; done
}

todo=()
if [ "$mode" = unit ] || [ "$mode" = test ] || [ "$mode" = all ]; then
  # The unit tests, and the browser runs of the built pages alone (browser/*.run.mjs; the
  # gallery screenshots go to build/web/screenshots).
  todo+=("unit tests|npx vitest run")
  # The front end's build is reproducible: a second build gives web/dist's bytes. It gets the
  # bundler's chunk list in reverse, so that a build whose output follows that list's order
  # (which varies from one build to the next) differs every time, not only now and then.
  todo+=("reproducible build|env DUNMORA_WEB_CHUNKS_REVERSED=1 nice npx vite build --outDir '$logs/dist' --emptyOutDir --logLevel warn &&
    { diff -rq dist '$logs/dist' || { echo 'a second build of the sources gave other files than web/dist (built from these sources?)'; exit 1; }; } &&
    echo 'a second build gave the same bytes'")
  for run in browser/*.run.mjs; do todo+=("$(basename "$run")|node $run"); done
fi
if [ "$mode" = e2e ] || [ "$mode" = test ] || [ "$mode" = all ]; then
  # The settings window against dunmora_testhost (the native build's, or $DUNMORA_TESTHOST):
  # every e2e/*.run.mjs but the Wine ones, which the windows test stage runs
  # (tests/web/wine_flow.sh, tests/web/wine_rules_flow.sh). The longest runs start first, so
  # that the last to end is not one started late; the longest of all, the screenshots and the
  # pages, go as two halves each (E2E_SHARD). The page screenshots go to build/web/screenshots.
  todo+=("e2e/screens.run.mjs 1/2|env E2E_SHARD=1/2 node e2e/screens.run.mjs")
  todo+=("e2e/screens.run.mjs 2/2|env E2E_SHARD=2/2 node e2e/screens.run.mjs")
  todo+=("e2e/pages.run.mjs 1/2|env E2E_SHARD=1/2 node e2e/pages.run.mjs")
  todo+=("e2e/pages.run.mjs 2/2|env E2E_SHARD=2/2 node e2e/pages.run.mjs")
  declare -A queued=([e2e/pages.run.mjs]=1 [e2e/screens.run.mjs]=1)
  for run in e2e/shell.run.mjs e2e/*.run.mjs; do
    case "$(basename "$run")" in wine*.run.mjs) continue ;; esac
    [ -n "${queued[$run]:-}" ] && continue
    queued[$run]=1
    todo+=("$run|node $run")
  done
fi
[ ${#todo[@]} -gt 0 ] || { echo "web.sh: unknown mode $mode (build, unit, e2e, test or all)" >&2; exit 2; }
echo "==> web: ${#todo[@]} runs, $web_jobs at a time"
run_all "${todo[@]}"
exit $status
