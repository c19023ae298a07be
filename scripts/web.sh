#!/usr/bin/env bash
# The settings front end: installs its locked packages, builds web/dist (embedded into the
# program by the CMake build), runs its unit tests and its browser runs (playwright-core on
# Debian's chromium; no browser is ever downloaded). Ends non-zero on any failure.
#   scripts/web.sh build   npm ci and the build of web/dist (before the C++ builds embed it)
#   scripts/web.sh test    the unit tests and the browser runs (after the native build: the
#                          browser runs drive its dunmora_testhost)
#   scripts/web.sh         both
set -euo pipefail
mode=${1:-all}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/web"
command -v npm >/dev/null || { echo "web.sh: npm is missing" >&2; exit 1; }
cache="${XDG_CACHE_HOME:-$HOME/.cache}/dunmora/npm"
mkdir -p "$cache"
status=0

if [ "$mode" = build ] || [ "$mode" = all ]; then
  echo "==> web: npm ci"
  npm ci --no-audit --no-fund --cache "$cache"
  echo "==> web: build"
  npm run build
  # The component gallery (development only, not embedded) for the screenshots.
  npm run gallery:build
fi
[ "$mode" = build ] && exit 0

echo "==> web: unit tests"
npx vitest run || status=1

# Browser runs: every browser/*.run.mjs (the gallery screenshots go to build/web/screenshots).
[ -x /usr/bin/chromium ] || { echo "web.sh: /usr/bin/chromium is missing (Debian package chromium)" >&2; exit 1; }
for run in browser/*.run.mjs; do
  echo "==> web: $(basename "$run")"
  node "$run" || status=1
done

# The settings window against dunmora_testhost (the native build's, or $DUNMORA_TESTHOST):
# every e2e/*.run.mjs but the Wine one, which the windows test stage runs
# (tests/web/wine_flow.sh, tests/web/wine_rules_flow.sh). The page screenshots go to build/web/screenshots.
for run in e2e/*.run.mjs; do
  case "$(basename "$run")" in wine*.run.mjs) continue ;; esac
  echo "==> web: e2e/$(basename "$run")"
  node "$run" || status=1
done
exit $status
