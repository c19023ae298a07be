#!/usr/bin/env bash
# The settings front end: installs its locked packages, builds web/dist (embedded into the
# program by the CMake build), runs its unit tests and its browser runs (playwright-core on
# Debian's chromium; no browser is ever downloaded). Ends non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/web"
command -v npm >/dev/null || { echo "web.sh: npm is missing" >&2; exit 1; }
cache="${XDG_CACHE_HOME:-$HOME/.cache}/dunmora/npm"
mkdir -p "$cache"
status=0

echo "==> web: npm ci"
npm ci --no-audit --no-fund --cache "$cache"

echo "==> web: build"
npm run build
# The component gallery (development only, not embedded) for the screenshots.
npm run gallery:build

echo "==> web: unit tests"
npx vitest run || status=1

# Browser runs: every browser/*.run.mjs (the gallery screenshots go to build/web/screenshots).
[ -x /usr/bin/chromium ] || { echo "web.sh: /usr/bin/chromium is missing (Debian package chromium)" >&2; exit 1; }
for run in browser/*.run.mjs; do
  echo "==> web: $(basename "$run")"
  node "$run" || status=1
done
exit $status
