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
mkdir -p "$out"
work="$out/$mode"
rm -rf "$work"
mkdir -p "$work"

export WINEPREFIX="$out/prefix-$mode" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
cleanup() {
  wineserver -k >/dev/null 2>&1
  for p in "${pids[@]}"; do kill "$p" >/dev/null 2>&1; done
  wait >/dev/null 2>&1
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds or the time is up.
until_ok() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  while ! "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

for tool in Xvfb xcompmgr xdotool import convert hsetroot xdpyinfo wine wineserver; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh lists it)"
done

# An X server on a free display number; it writes the number once it is ready.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
until_ok 15 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
until_ok 15 xdpyinfo >/dev/null 2>&1 || fail "Xvfb does not answer on $DISPLAY"

# The prefix: made once, every window override-redirect (no window manager draws frames).
if [ ! -f "$WINEPREFIX/.overlay-test-ready" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.overlay-test-ready"
fi
# One wineserver for the whole test, and the Wine services brought up before the first
# program is timed.
wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1 </dev/null

# The programs read a pipe that this script holds open: they see the end of their input,
# and quit, when it ends.
mkfifo "$work/hold"
exec 4<> "$work/hold"
start_held() {  # OUTPUT_FILE COMMAND...
  local output=$1; shift
  "$@" < "$work/hold" > "$output" 2>/dev/null &
  pids+=($!)
}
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
hsetroot -solid '#0000ff' >/dev/null 2>&1 || fail "hsetroot"
xcompmgr >/dev/null 2>&1 &
pids+=($!)

start_held "$work/red.out" wine "$helper" --rect 40,40,560,420 --color FF0000 --lifetime-ms 300000
until_ok 30 has_first_line "$work/red.out" || fail "the red helper did not start"
start_held "$work/white.out" wine "$helper" --rect 340,240,520,380 --color FFFFFF --lifetime-ms 300000
until_ok 30 has_first_line "$work/white.out" || fail "the white helper did not start"
white=$(first_line "$work/white.out")

start_held "$work/probe.out" wine "$probe" dim "$white" 60 000000
until_ok 40 has_line "$work/probe.out" "ready\|failed" || fail "the overlay host did not settle"
has_line "$work/probe.out" ready || fail "the overlay is not beneath the white window: $(cat "$work/probe.out")"

pixel() {  # X Y -> "R G B"
  convert "$work/shot.png" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p' | awk '{printf "%d %d %d\n", $1, $2, $3}'
}
near() {  # "R G B" R G B: each channel within 3
  read -r r g b <<< "$1"
  [ -n "$r" ] && [ $(( (r-$2)*(r-$2) <= 9 && (g-$3)*(g-$3) <= 9 && (b-$4)*(b-$4) <= 9 )) = 1 ]
}
# Makes the X stacking follow the Win32 z-order, captures the screen and checks the picture;
# the compositor may need a moment for its first frames, so this runs until it holds.
capture_ok() {
  wine "$probe" zorder 2>/dev/null | tr -d '\r' | while read -r xid _rest; do xdotool windowraise "$xid"; done
  import -window root "$work/shot.png" 2>/dev/null || return 1
  white_px=$(pixel 600 430) red_px=$(pixel 100 100) desk_px=$(pixel 1100 700)
  near "$white_px" 255 255 255 && near "$red_px" 102 0 0 && near "$desk_px" 0 0 102
}
if until_ok 20 capture_ok; then status=0; else status=1; fi
cp "$work/shot.png" "$out/overlay_screenshot.png" 2>/dev/null
echo "white window (600,430): $white_px   expected 255 255 255"
echo "red window   (100,100): $red_px   expected about 102 0 0"
echo "desktop    (1100,700): $desk_px   expected about 0 0 102"
echo "screenshot: $out/overlay_screenshot.png"
[ $status = 0 ] || fail "the screen does not show the dimming"
echo "PASS"
