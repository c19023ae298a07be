#!/usr/bin/env bash
# What the overlays look like on a screen, under Wine with a compositor, in an X server and a
# Wine prefix of this test's own.
#
#   overlay_screen_test.sh screenshot PROBE_EXE HELPER_EXE OUT_DIR
#       a white helper window focused over a red one, overlays at intensity 60 in black: the
#       white window stays (255,255,255), the red one reads about (102,0,0), the blue desktop
#       about (0,0,102). The capture is kept as OUT_DIR/overlay_screenshot.png.
#   overlay_screen_test.sh scale PROBE_EXE HELPER_EXE OUT_DIR
#       with Wine's LogPixels at 144 the screen is one display at scale 1.5, its frame the
#       physical size divided by 1.5.
#
# Every wait polls its condition against a deadline.
set -u
mode=$1 probe=$2 helper=$3 out=$4
out=$(mkdir -p "$out" && cd "$out" && pwd)  # Wine wants an absolute prefix
work="$out/$mode"
rm -rf "$work"
mkdir -p "$work"
source "$(dirname "$0")/../../../scripts/wine_desktop.sh"
trap wd_cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

wd_need_tools Xvfb xcompmgr xdotool import convert hsetroot xdpyinfo wine wineserver || fail "tools missing"
wd_start_x "$work" || fail "no X server"
wd_prefix "$out/prefix-$mode" || fail "no Wine prefix"

first_line() { head -n1 "$1" 2>/dev/null | tr -d '\r'; }
has_first_line() { [ -n "$(first_line "$1")" ]; }
has_line() { grep -q "^$2" "$1" 2>/dev/null; }

if [ "$mode" = scale ]; then
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
  wineserver -k; wineserver -w
  wineserver -p >/dev/null 2>&1
  line=$(wine "$probe" displays 2>/dev/null | tr -d '\r')
  echo "displays: $line"
  [ "$(echo "$line" | wc -l)" = 1 ] || fail "expected one display"
  expected='\\.\DISPLAY1 0.000 0.000 853.333 533.333 1 1.500'
  [ "$line" = "$expected" ] || fail "expected '$expected'"
  echo "PASS"
  exit 0
fi

[ "$mode" = screenshot ] || fail "unknown mode $mode"
wd_compositor || fail "hsetroot"
compositor_pid=${wd_pids[-1]}

wd_bg "$work/red.out" wine "$helper" --rect 40,40,560,420 --color FF0000 --lifetime-ms 300000
wd_until 30 has_first_line "$work/red.out" || fail "the red helper did not start"
wd_bg "$work/white.out" wine "$helper" --rect 340,240,520,380 --color FFFFFF --lifetime-ms 300000
wd_until 30 has_first_line "$work/white.out" || fail "the white helper did not start"
white=$(first_line "$work/white.out")

wd_bg "$work/probe.out" wine "$probe" dim "$white" 60 000000
wd_until 40 has_line "$work/probe.out" "ready\|failed" || fail "the overlay host did not settle"
has_line "$work/probe.out" ready || fail "the overlay is not beneath the white window: $(cat "$work/probe.out")"

# Makes the X stacking follow the Win32 z-order, captures the screen and checks the picture;
# the compositor may need a moment for its first frames, so this runs until it holds (on a
# busy machine one round of syncing and capturing alone can take seconds).
capture_ok() {
  wd_zsync "$probe"
  import -window root "$work/shot.png" 2>/dev/null || return 1
  white_px=$(wd_pixel "$work/shot.png" 600 430) red_px=$(wd_pixel "$work/shot.png" 100 100)
  desk_px=$(wd_pixel "$work/shot.png" 1100 700)
  wd_near "$white_px" 255 255 255 3 && wd_near "$red_px" 102 0 0 3 && wd_near "$desk_px" 0 0 102 3
}
# Once the picture is right it stays so: two more rounds of syncing and capturing show it again.
status=1
if wd_until 60 capture_ok; then
  if capture_ok && capture_ok; then status=0; else echo "the picture was right once, then no longer"; fi
fi
cp "$work/shot.png" "$out/overlay_screenshot.png" 2>/dev/null
echo "white window (600,430): $white_px   expected 255 255 255"
echo "red window   (100,100): $red_px   expected about 102 0 0"
echo "desktop    (1100,700): $desk_px   expected about 0 0 102"
echo "screenshot: $out/overlay_screenshot.png"
if [ $status != 0 ]; then
  # What the picture came from: the compositor and the desktop's picture it paints, and the
  # stacking on both sides (Wine's, which the X stacking was made to follow, and X's).
  if kill -0 "$compositor_pid" 2>/dev/null; then echo "xcompmgr runs"; else echo "xcompmgr has ended"; fi
  echo "root picture: $(xprop -root _XROOTPMAP_ID 2>&1)"
  echo "Win32 stacking, bottom first:"
  wine "$probe" zorder 2>&1 | tr -d '\r' | sed 's/^/  /'
  echo "X stacking:"
  xwininfo -root -children 2>&1 | sed -n 's/^ *\(0x[0-9a-f]*\) .*/  &/p'
  fail "the screen does not show the dimming"
fi
echo "PASS"
