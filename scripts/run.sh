#!/usr/bin/env bash
# The main job: builds dunmora.exe (the windows preset) and runs it.
#
# On Windows, run build/windows/src/dunmora.exe itself. On Linux it runs under Wine:
#   - with $DISPLAY set: on that X display, in the Wine prefix $WINEPREFIX (default
#     build/wine-app), with this script's arguments (e.g. "dim 30" for a running instance);
#   - without a display: in Xvfb with a compositor and two demo windows, the white one
#     focused; it writes build/demo/dunmora.png, which shows the focused window bright and
#     the other one dimmed, and prints its path.
# It builds what it needs: the settings front end (web/dist, which dunmora.exe embeds) when it
# is missing or older than its sources, then the windows build. It ends with 0 exactly when the
# program ran (headless: when the picture shows the dimming).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/deps.sh
ensure_packages "${dunmora_packages[@]}"
use_dunmora_caches "$root"
# web/dist is current when no source of the front end is newer than its last build.
if ! bash scripts/web.sh current; then
  ensure_node || { echo "node and npm are required to build the settings front end" >&2; exit 1; }
  bash scripts/web.sh build
fi
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc 2>/dev/null || echo 2)" --target dunmora app_probe overlay_helper_window
exe=$root/build/windows/src/dunmora.exe
probe=$root/build/windows/tests/app_probe.exe
helper=$root/build/windows/tests/overlay_helper_window.exe

if [ -n "${DISPLAY:-}" ]; then
  export WINEPREFIX="${WINEPREFIX:-$root/build/wine-app}" WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  exec wine "$exe" "$@"
fi

source scripts/wine_desktop.sh
demo=$root/build/demo
rm -rf "$demo/work"
mkdir -p "$demo/work"
trap wd_cleanup EXIT
wd_start_x "$demo/work"
wd_prefix "$demo/wineprefix"
wd_compositor
if wd_demo_screenshot "$exe" "$probe" "$helper" "$demo/work" "$demo/dunmora.png"; then
  echo "$demo/dunmora.png"
else
  echo "the demo screenshot does not show the dimming; dunmora.exe said:" >&2
  tail -20 "$demo/work/dunmora.out" >&2
  exit 1
fi
