#!/usr/bin/env bash
# The README's main command as a new user runs it without a display: scripts/run.sh builds
# what it needs, shows the demo in an X server of its own and ends with 0, its last line the
# picture's path; the picture shows the focused white window bright and the red one dimmed.
#   run_sh_test.sh OUT_DIR
# scripts/run.sh reuses a windows build and a web/dist that are up to date.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
source "$root/scripts/wine_desktop.sh"
fail() { echo "FAIL: $*"; sed 's/^/  run.sh: /' "$out/run.out" 2>/dev/null | tail -30; exit 1; }
wd_need_tools convert || fail "tools missing"

picture=$root/build/demo/dunmora.png
rm -f "$picture"
# Headless: no display of the caller's (run.sh starts its own X server then).
env -u DISPLAY bash "$root/scripts/run.sh" > "$out/run.out" 2>&1 < /dev/null
rc=$?
echo "scripts/run.sh ended with $rc"
[ $rc = 0 ] || fail "scripts/run.sh ended with $rc after its demo"
last=$(tail -n1 "$out/run.out")
[ "$last" = "$picture" ] || fail "its last line is not the picture's path: '$last'"
[ -s "$picture" ] || fail "no picture at $picture"
white=$(wd_pixel "$picture" 600 430) red=$(wd_pixel "$picture" 100 100)
echo "focused white window (600,430): $white; other red window (100,100): $red"
wd_near "$white" 255 255 255 3 || fail "the focused window is not bright in the picture: $white"
wd_near "$red" 102 0 0 3 || fail "the other window is not dimmed to 40 % in the picture: $red"
cp "$picture" "$out/dunmora.png"
echo PASS
