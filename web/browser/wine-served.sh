#!/usr/bin/env bash
# The real dunmora.exe under Wine serves the built settings page: a Linux client fetches
# index.html and every file it names with the right content types (served.check.mjs), and
# with --browser also opens the page in Linux chromium under the program's own policy.
#   wine-served.sh EXE OUT_DIR [--browser]
# Runs in an X server and a Wine prefix of its own (scripts/wine_desktop.sh); ends non-zero
# on any failure.
set -u
exe=$1 out=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$(mkdir -p "$out" && cd "$out" && pwd)
source "$root/scripts/wine_desktop.sh"
work="$out/served"
rm -rf "$work"
mkdir -p "$work"
trap wd_cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/dunmora.out" ] && sed 's/^/  dunmora.exe: /' "$work/dunmora.out" | tail -20; exit 1; }

wd_need_tools Xvfb xdpyinfo wine wineserver winepath node || fail "tools missing"
[ -f "$exe" ] || fail "no program: $exe"
[ -d "$root/web/node_modules/playwright-core" ] || fail "web/node_modules is missing (scripts/web.sh installs it)"
wd_start_x "$work" || fail "no X server"
rm -rf "$out/prefix-served"
wd_prefix "$out/prefix-served" || fail "no Wine prefix"
url_file="$work/url.txt"
wd_bg "$work/dunmora.out" env DUNMORA_TEST_URL_FILE="$(winepath -w "$url_file" 2>/dev/null)" wine "$exe"
wd_until 60 test -s "$url_file" || fail "the program did not write its settings page's address"
echo "settings page address written"
timeout 180 node "$here/served.check.mjs" "$url_file" "$@" || fail "the served page checks failed"
echo PASS
