#!/usr/bin/env bash
# An exception rule added in the settings page of the real dunmora.exe under Wine (driven from
# Linux chromium by web/e2e/wine_rules.run.mjs): a white helper window is dimmed while another
# helper window (a copy of the helper under another process name) has the focus; after a
# "Never dimmed" rule for the white window's process it shows bright, the focus unchanged.
#
#   wine_rules_flow.sh EXE PROBE HELPER OUT_DIR
set -u
exe=$1 probe=$2 helper=$3 out=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "$out" && cd "$out" && pwd)
source "$root/tests/web/web_flow_setup.sh"
web_flow_setup web-rules

# The window that gets the rule keeps the helper's own process name; the one in front is a
# copy under another name, so the rule does not cover it.
bright_name=$(basename "$helper"); bright_name=${bright_name%.exe}
other="$work/focus_holder.exe"
cp "$helper" "$other" || fail "cannot copy the helper"

wd_write_store "$appdata" 50
wd_window bright "$helper" "$work" 150,150,300,250 FFFFFF || fail "the bright window did not start"
wd_window other "$other" "$work" 650,200,400,300 808080 || fail "the other window did not start"

url_file="$work/url.txt"
wd_bg "$work/dunmora.out" env DUNMORA_TEST_URL_FILE="$(winepath -w "$url_file" 2>/dev/null)" wine "$exe"
wd_until 40 wd_alpha_is "$probe" 127 || fail "the instance did not dim at 50 % (alpha $(wd_alpha "$probe"))"
wd_until 30 test -s "$url_file" || fail "the program did not write its settings page's address"
# The other window, started last, may already have the focus: once dunmora.exe has logged the
# focus where it really is, the other window is brought to the front only when it lacks it
# (a front on the window already in front would log no new focus).
other_wid=$(head -n1 "$work/other.out" | tr -d '\r')
_focus_settled() {
  fg=$(wine "$probe" foreground 2>/dev/null | tr -d '\r')
  [ -n "$fg" ] && [ "$fg" != 0 ] && [ "$(wd_last_focus "$work")" = "$fg" ]
}
wd_until 20 _focus_settled || fail "dunmora.exe did not log the focus on window $fg"
if [ "$fg" != "$other_wid" ]; then
  wd_focus_seen "$work" other || fail "the other window did not take the focus"
fi

DUNMORA_WINE_PROBE="$probe" DUNMORA_WINE_URL_FILE="$url_file" DUNMORA_WINE_STORE="$appdata/com.dunmora.app/store.json" \
  DUNMORA_WINE_WORK="$work" DUNMORA_WINE_PROCESS="$bright_name" DUNMORA_WINE_PIXEL="300,275" \
  DUNMORA_WINE_BRIGHT="255 255 255" \
  timeout 180 node "$root/web/e2e/wine_rules.run.mjs" || fail "the rules page flow failed"
# The other window kept the focus all along.
[ "$(wd_last_focus "$work")" = "$(head -n1 "$work/other.out" | tr -d '\r')" ] || fail "the focus moved away from the other window"
echo "wine rules flow passed"
