#!/usr/bin/env bash
# The settings page of the real dunmora.exe under Wine, opened from Linux chromium over
# 127.0.0.1 (web/e2e/wine.run.mjs): switching dimming off in the page clears the overlay (a
# pixel of the screen), dragging the intensity slider changes the overlay's alpha, and
# store.json holds the new intensity after the drag.
#
#   wine_flow.sh EXE PROBE HELPER OUT_DIR
set -u
exe=$1 probe=$2 helper=$3 out=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "$out" && cd "$out" && pwd)
source "$root/tests/web/web_flow_setup.sh"
web_flow_setup web

wd_write_store "$appdata" 50
wd_bg "$work/window.out" wine "$helper" --rect 200,150,500,350 --color FFFFFF --lifetime-ms 300000
wd_until 30 grep -q . "$work/window.out" || fail "the helper window did not start"
# the desktop beside the helper window before anything dims it
import -window root "$work/before.png" 2>/dev/null || fail "no screenshot"
base=$(wd_pixel "$work/before.png" 60 60)
echo "desktop pixel before dimming: $base"

url_file="$work/url.txt"
wd_bg "$work/dunmora.out" env DUNMORA_TEST_URL_FILE="$(winepath -w "$url_file" 2>/dev/null)" wine "$exe"
wd_until 40 wd_alpha_is "$probe" 127 || fail "the instance did not dim at 50 % (alpha $(wd_alpha "$probe"))"
wd_until 30 test -s "$url_file" || fail "the program did not write its settings page's address"

DUNMORA_WINE_URL_FILE="$url_file" DUNMORA_WINE_PROBE="$probe" \
  DUNMORA_WINE_STORE="$appdata/com.dunmora.app/store.json" DUNMORA_WINE_WORK="$work" \
  DUNMORA_WINE_BASE_PIXEL="$base" DUNMORA_WINE_PIXEL="60,60" \
  timeout 180 node "$root/web/e2e/wine.run.mjs" || fail "the settings page flow failed"
