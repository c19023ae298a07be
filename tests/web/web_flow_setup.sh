# The set-up the settings-window flows under Wine share, sourced by them after they have set
# `root` and `out`: the scripts/wine_desktop.sh functions, a fresh WORK folder, an X server with
# a compositor and a fresh prefix, and `fail`, which shows the end of dunmora.exe's log.
#   web_flow_setup NAME    work=$out/NAME, prefix $out/prefix-NAME, appdata=%APPDATA%
source "$root/scripts/wine_desktop.sh"
fail() { echo "FAIL: $*"; [ -f "$work/dunmora.out" ] && sed 's/^/  dunmora.exe: /' "$work/dunmora.out" | tail -20; exit 1; }
web_flow_setup() {
  work="$out/$1"
  rm -rf "$work"
  mkdir -p "$work"
  trap wd_cleanup EXIT
  wd_need_tools Xvfb xdpyinfo wine wineserver winepath import convert hsetroot xcompmgr node || fail "tools missing"
  [ -x /usr/bin/chromium ] || fail "/usr/bin/chromium is missing"
  [ -d "$root/web/node_modules/playwright-core" ] || fail "web/node_modules is missing (npm ci in web/)"
  wd_start_x "$work" || fail "no X server"
  rm -rf "$out/prefix-$1"
  wd_prefix "$out/prefix-$1" || fail "no Wine prefix"
  appdata=$(wd_app_data)
  [ -n "$appdata" ] || fail "no %APPDATA% in the prefix"
  wd_compositor || fail "no compositor"
}
