#!/usr/bin/env bash
# dunmora.exe as a black box under Wine, each mode in an X server and a fresh Wine prefix of
# its own, with a prepared store.json (profile "Work" at 50 %, "Night" at 80 %).
#
#   app_exe_test.sh control EXE PROBE HELPER OUT_DIR
#       the running instance dims the focused helper window's surroundings; later starts with
#       "dim 30", "dunmora://dim/70", "profile use Night" and "off" each end within 2 s of their
#       creation inside Wine and change the overlay's layered alpha (76, 178, 204, then 0 or
#       no overlay shown); the "dunmora" scheme is in
#       the registry; the instance pipe has the per-session, per-user name and a DACL for the
#       user alone, and no second server can make it.
#   app_exe_test.sh first-link EXE PROBE HELPER OUT_DIR
#       a link that starts the program ("dunmora://dim/70" as the first start's argument) is
#       performed by that start.
#   app_exe_test.sh quit EXE PROBE HELPER OUT_DIR
#       the tray icon is there; choosing "Quit dunmora" in its menu ends the process with
#       exit code 0 and no fault log entry.
#   app_exe_test.sh autostart EXE PROBE HELPER OUT_DIR
#       with "autostart" true in store.json a start writes the Run value "dunmora"; after a
#       quit from the tray, a start with it false removes the value again.
#   app_exe_test.sh screenshot EXE PROBE HELPER OUT_DIR
#       under a compositor, the focused window stays bright and the other is dimmed; the
#       capture is kept as OUT_DIR/dunmora.png.
#   app_exe_test.sh mcp EXE PROBE HELPER OUT_DIR
#       with MCP on in store.json (a free port, a known token) the official SDK driver
#       (tests/mcp/node/driver.mjs) passes against the running program; fails when node or
#       tests/mcp/node/node_modules (npm ci there) is missing.
#   app_exe_test.sh windows EXE PROBE HELPER OUT_DIR
#       with the tests' stand-in browser registered as Edge (App Paths), the settings window
#       opens at start with one browser start, its inner size becomes 780 x 620, and after
#       "Quit dunmora" it is closed within 3 s and the stand-in has ended.
#   app_exe_test.sh bridge EXE PROBE HELPER OUT_DIR CLIENT
#       the program writes its settings page's address to DUNMORA_TEST_URL_FILE; CLIENT (the
#       native build's bridge_app_client) drives the bridge from Linux: get_os, get_state,
#       set_intensity 30 with its event, a wrong secret turned away; the overlay's alpha
#       then is 76.
#   app_exe_test.sh restart EXE PROBE HELPER OUT_DIR CLIENT
#       a first start with the words "dim 30" (alpha 76) gets set_intensity 90 and then
#       "plugin:process|restart" through the bridge as window "main" (CLIENT as above): the
#       process ends and a new one starts with the same words (alpha 76 again) and serves: it
#       writes a new page address, its bridge reveals an existing file (and refuses a missing
#       one), a later start's "dim 70" reaches it (alpha 178), and then exactly one
#       dunmora.exe runs. With the stand-in browser as Edge: the first instance's settings
#       window is closed within 3 s of the restart, and afterwards exactly one settings window
#       is open, the new instance's.
#   app_exe_test.sh install EXE PROBE HELPER OUT_DIR CLIENT
#       EXE is the tests' build of dunmora.exe that takes its update address and key from the
#       environment. A server on 127.0.0.1 offers version 1.0.2: the stand-in installer
#       (updater_test_installer.exe beside the probe) signed with a key made here. With the
#       stand-in browser as Edge, CLIENT (as above) checks and installs through the bridge as
#       window "main": the installer runs once with its passive switch, the settings window is
#       closed within 3 s, the program ends with exit code 0 and no stand-in browser is left.
set -u
mode=$1 exe=$2 probe=$3 helper=$4 out=$5 client=${6:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "$out" && cd "$out" && pwd)  # Wine wants an absolute prefix
source "$(dirname "$0")/../../scripts/wine_desktop.sh"
work="$out/$mode"
rm -rf "$work"
mkdir -p "$work"
trap wd_cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/dunmora.out" ] && sed 's/^/  dunmora.exe: /' "$work/dunmora.out" | tail -20; exit 1; }

wd_need_tools Xvfb xdpyinfo wine wineserver winepath || fail "tools missing"
wd_start_x "$work" || fail "no X server"
rm -rf "$out/prefix-$mode"
wd_prefix "$out/prefix-$mode" || fail "no Wine prefix"
appdata=$(wd_app_data)
[ -n "$appdata" ] || fail "no %APPDATA% in the prefix"

start_focused_window() {
  wd_bg "$work/window.out" wine "$helper" --rect 200,150,500,350 --color FFFFFF --lifetime-ms 300000
  wd_until 30 grep -q . "$work/window.out" || fail "the helper window did not start"
}

# A later start: must end within 2 s, from its creation to its end as Windows sees it. The
# probe starts it from inside Wine: the start of Wine itself from Linux (a new loader, its
# connection to the Wine server), which takes seconds behind busy CPUs, is not the program's.
later_start() {
  local t0 t1 outer result rc ms
  t0=$(date +%s%N)
  timeout 30 wine "$probe" timed-start "$(winepath -w "$exe" 2>/dev/null)" "$@" >"$work/later.out" 2>&1 </dev/null
  t1=$(date +%s%N)
  outer=$(( (t1 - t0) / 1000000 ))
  result=$(tr -d '\r' < "$work/later.out" | grep -E '^(exit [0-9]+|timeout) after [0-9]+ ms$' | tail -n1)
  echo "later start '$*': ${result:-no result} (${outer} ms with the probe's own Wine start)"
  [[ "$result" =~ ^exit\ ([0-9]+)\ after\ ([0-9]+)\ ms$ ]] || fail "the later start '$*' did not end: $(cat "$work/later.out")"
  rc=${BASH_REMATCH[1]} ms=${BASH_REMATCH[2]}
  [ "$rc" = 0 ] || fail "the later start '$*' ended with $rc: $(cat "$work/later.out")"
  [ "$ms" -le 2000 ] || fail "the later start '$*' took $ms ms"
}

expect_alpha() {  # VALUE WHAT
  wd_until 10 wd_alpha_is "$probe" "$1" || fail "$2: overlay alpha $(wd_alpha "$probe"), expected $1"
  echo "$2: overlay alpha $1"
}

# The tests' stand-in browser (browser_standin.exe beside the probe) registered as Edge; its
# log: "start PID COMMAND_LINE", "inner PID W H", "closed PID".
standin_log="$work/standin.log"
use_standin() {
  local standin
  standin="$(cd "$(dirname "$probe")" && pwd)/browser_standin.exe"
  [ -f "$standin" ] || fail "no stand-in browser: $standin"
  wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /ve \
    /d "$(winepath -w "$standin" 2>/dev/null)" /f >"$work/reg.out" 2>&1 ||
    fail "the stand-in browser could not be registered (reg ended with $?: $(tr -d '\r' < "$work/reg.out" | tail -n3))"
  DUNMORA_STANDIN_LOG=$(winepath -w "$standin_log" 2>/dev/null)
  [ -n "$DUNMORA_STANDIN_LOG" ] || fail "no Windows path for $standin_log"
  export DUNMORA_STANDIN_LOG
}
standin_starts() { cat "$standin_log" 2>/dev/null | grep -c '^start '; }
# The prepared store.json with "Start minimized to tray" off: the settings window opens at start.
settings_open_at_start() {
  local store="$appdata/com.dunmora.app/store.json"
  sed -i 's/"start_minimized":true/"start_minimized":false/' "$store"
  grep -q '"start_minimized":false' "$store" || fail "store.json does not have start_minimized false"
}
standin_pid() { grep '^start ' "$standin_log" 2>/dev/null | sed -n "${1}p" | cut -d' ' -f2; }  # of the Nth start
standin_inner() { grep "^inner $1 " "$standin_log" 2>/dev/null | tail -1 | cut -d' ' -f3-; }
standin_inner_is() { [ "$(standin_inner "$1")" = "$2 $3" ]; }
standin_closed() { grep -qx "closed $1" "$standin_log" 2>/dev/null; }
standin_ids() { wine "$probe" proc-ids browser_standin.exe 2>/dev/null | tr -d '\r'; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# The Nth browser start's window closes within 3 s of T0_MS.
expect_closed_within_3s() {  # N T0_MS WHAT
  local pid ms
  pid=$(standin_pid "$1")
  wd_until 10 standin_closed "$pid" || fail "$3: the settings window (stand-in $pid) was not closed"
  ms=$(( $(now_ms) - $2 ))
  [ $ms -le 3000 ] || fail "$3: the settings window closed only after $ms ms"
  echo "$3: the settings window (stand-in $pid) closed within $ms ms"
}

# Chooses "Quit dunmora" in the tray icon's menu once the icon is in the notification area:
# its window exists before the icon is added and its menu set.
quit_from_tray() {
  local answer rc
  tray_icon_there() { [ "$(wine "$probe" tray-icon 2>/dev/null | tr -d '\r')" = present ]; }
  wd_until 20 tray_icon_there || fail "no tray icon in the notification area"
  answer=$(wine "$probe" tray-quit 2>"$work/tray-quit.err" | tr -d '\r'; exit "${PIPESTATUS[0]}")
  rc=$?
  [ "$answer" = sent ] ||
    fail "the tray menu could not be used: ${answer:-no answer} (app_probe ended with $rc; $(tail -n3 "$work/tray-quit.err"))"
}

instance_running() { [ "$(wine "$probe" proc-stats dunmora.exe 2>/dev/null | tr -d '\r')" != none ]; }
# The ids of the running dunmora.exe processes, one a line.
instance_ids() { wine "$probe" proc-ids dunmora.exe 2>/dev/null | tr -d '\r'; }

case $mode in
control)
  wd_write_store "$appdata" 50
  start_focused_window
  wd_bg "$work/dunmora.out" wine "$exe"
  wd_until 40 wd_alpha_is "$probe" 127 || fail "the instance did not dim at 50 % (alpha $(wd_alpha "$probe"))"
  echo "first start: overlay alpha 127"

  later_start dim 30
  expect_alpha 76 "dim 30"
  later_start "dunmora://dim/70"
  expect_alpha 178 "dunmora://dim/70"
  later_start profile use Night
  expect_alpha 204 "profile use Night"
  store="$appdata/com.dunmora.app/store.json"
  wd_until 10 grep -Eq '"active_profile_id": *"night"' "$store" || fail "profile Night is not active in store.json"
  echo "profile use Night: store.json has active_profile_id night"
  later_start off
  not_dimming() { local a; a=$(wd_alpha "$probe"); [ "$a" = none ] || [ "$a" = 0 ]; }
  wd_until 10 not_dimming || fail "off: overlay alpha $(wd_alpha "$probe"), expected 0 or no overlay shown"
  echo "off: overlay alpha $(wd_alpha "$probe") (not dimming)"
  instance_running || fail "the running instance ended"

  reg=$(wine reg query 'HKCU\Software\Classes\dunmora' /s 2>/dev/null | tr -d '\r')
  echo "$reg" | sed 's/^/  reg: /'
  echo "$reg" | grep -q 'URL Protocol' || fail "no URL Protocol value"
  echo "$reg" | grep -q 'URL:dunmora' || fail "no URL:dunmora default value"
  echo "$reg" | grep -qi 'shell\\open\\command' || fail "no shell\\open\\command key"
  echo "$reg" | grep -q 'dunmora.exe" "%1"' || fail "the command is not \"<exe>\" \"%1\""

  info=$(wine "$probe" pipe-info 2>/dev/null | tr -d '\r')
  echo "$info" | sed 's/^/  pipe: /'
  sid=$(echo "$info" | sed -n 's/^user //p')
  echo "$info" | grep -q "^name \\\\\\\\.\\\\pipe\\\\dunmora-instance-[0-9]*-$sid\$" || fail "pipe name"
  sddl=$(echo "$info" | sed -n 's/^sddl //p')
  [[ "$sddl" == "O:$sid"* ]] || fail "the pipe's owner is not the user: $sddl"
  dacl=${sddl#*D:}
  [[ "$dacl" == P* ]] || fail "the pipe's DACL is not protected: $sddl"
  aces=$(grep -o '([^)]*)' <<< "$dacl")
  [ "$(echo "$aces" | wc -l)" = 1 ] || fail "the pipe's DACL has more than one entry: $sddl"
  [[ "$aces" == "(A;;"*";;;$sid)" ]] || fail "the pipe's one entry is not an allow entry for the user: $sddl"
  echo "$info" | grep -q '^second-server ERROR' || fail "another server could make the instance pipe"
  ;;
first-link)
  wd_write_store "$appdata" 50
  start_focused_window
  wd_bg "$work/dunmora.out" wine "$exe" "dunmora://dim/70"
  wd_until 40 wd_alpha_is "$probe" 178 || fail "the first start's link was not performed (alpha $(wd_alpha "$probe"))"
  echo "first start with dunmora://dim/70: overlay alpha 178"
  ;;
quit)
  wd_write_store "$appdata" 50
  start_focused_window
  wine "$exe" > "$work/dunmora.out" 2>&1 < /dev/null &
  app_pid=$!
  wd_pids+=($app_pid)
  wd_until 40 wd_alpha_is "$probe" 127 || fail "the instance did not dim at 50 % (alpha $(wd_alpha "$probe"))"
  grep -q "Failed to setup app" "$work/dunmora.out" && fail "the setup failed"
  quit_from_tray
  app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
  wd_until 10 app_ended || fail "the process did not end after \"Quit dunmora\""
  wait "$app_pid"
  rc=$?
  [ $rc = 0 ] || fail "the process ended with exit code $rc"
  panic_log="$appdata/com.dunmora.app/logs/panic.log"
  [ ! -s "$panic_log" ] || fail "fault log entry: $(cat "$panic_log")"
  echo "quit from the tray menu: exit code 0, no fault log entry"
  ;;
windows)
  use_standin
  wd_write_store "$appdata" 50
  settings_open_at_start
  wine "$exe" > "$work/dunmora.out" 2>&1 < /dev/null &
  app_pid=$!
  wd_pids+=($app_pid)
  has_start() { [ "$(standin_starts)" -ge 1 ]; }
  wd_until 40 has_start || fail "the settings window did not open in the stand-in browser"
  pid=$(standin_pid 1)
  grep '^start ' "$standin_log" | grep -q -- ' --app=http://127\.0\.0\.1:[0-9]*/#secret=' || fail "not an app window of the page: $(grep '^start ' "$standin_log")"
  wd_until 10 standin_inner_is "$pid" 780 620 || fail "the settings window's inner size is $(standin_inner "$pid"), not 780 620"
  echo "settings window: stand-in $pid, inner size 780 x 620"
  quit_from_tray
  t0=$(now_ms)
  expect_closed_within_3s 1 "$t0" "Quit dunmora"
  app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
  wd_until 10 app_ended || fail "the process did not end after \"Quit dunmora\""
  wait "$app_pid" || fail "the process ended with exit code $?"
  no_standin() { [ -z "$(standin_ids)" ]; }
  wd_until 10 no_standin || fail "the stand-in browser still runs: $(echo $(standin_ids))"
  [ "$(standin_starts)" = 1 ] || fail "$(standin_starts) browser starts for one settings window"
  echo "one browser start for one settings window; it ended with the program"
  ;;
autostart)
  run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
  run_value_there() { wine reg query "$run_key" /v dunmora >/dev/null 2>&1; }
  run_value_gone() { ! run_value_there; }
  start_and_quit() {  # AUTOSTART CONDITION
    wd_write_store "$appdata" 50 "$1"
    wine "$exe" > "$work/dunmora.out" 2>&1 < /dev/null &
    local pid=$!
    wd_pids+=($pid)
    wd_until 20 "$2" || fail "autostart $1: the Run value did not follow"
    quit_from_tray
    app_ended() { ! kill -0 "$pid" 2>/dev/null; }
    wd_until 10 app_ended || fail "the process did not end after \"Quit dunmora\""
  }
  start_and_quit true run_value_there
  echo "autostart true: $(wine reg query "$run_key" /v dunmora 2>/dev/null | tr -d '\r' | grep dunmora)"
  start_and_quit false run_value_gone
  echo "autostart false: the Run value is gone"
  ;;
screenshot)
  wd_need_tools xcompmgr hsetroot xdotool import convert || fail "tools missing"
  wd_compositor || fail "no compositor"
  wd_demo_screenshot "$exe" "$probe" "$helper" "$work" "$out/dunmora.png" || fail "the screen does not show the dimming"
  echo "screenshot: $out/dunmora.png"
  ;;
mcp)
  node_dir="$root/tests/mcp/node"
  if ! command -v node >/dev/null || [ ! -d "$node_dir/node_modules" ]; then
    fail "the MCP SDK driver needs node and $node_dir/node_modules (npm ci there)"
  fi
  port=$(node -e 'const s = require("net").createServer(); s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });')
  token=$(node -e 'console.log(require("crypto").randomUUID())')
  [ -n "$port" ] && [ -n "$token" ] || fail "no free port or token"
  wd_write_store "$appdata" 50
  store="$appdata/com.dunmora.app/store.json"
  sed -i "s/\"mcp\":{[^}]*}/\"mcp\":{\"enabled\":true,\"port\":$port,\"token\":\"$token\",\"allowedTools\":null}/" "$store"
  grep -q "\"port\":$port,\"token\":\"$token\"" "$store" || fail "store.json does not hold the MCP settings"
  wd_bg "$work/dunmora.out" wine "$exe"
  port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
  wd_until 60 port_answers || fail "nothing answers on 127.0.0.1:$port"
  echo "MCP endpoint answers on 127.0.0.1:$port"
  timeout 120 node "$node_dir/driver.mjs" --url "http://127.0.0.1:$port/mcp" --token "$token" 2>&1 | tee "$work/driver.out"
  [ "${PIPESTATUS[0]}" = 0 ] || fail "the MCP SDK driver failed against dunmora.exe"
  grep -q "$token" "$work/dunmora.out" && fail "the token is in the program's log"
  instance_running || fail "the running instance ended"
  ;;
bridge)
  [ -n "$client" ] && [ -x "$client" ] || fail "no bridge client (the native build's bridge_app_client): '$client'"
  wd_write_store "$appdata" 50
  start_focused_window
  url_file="$work/url.txt"
  wd_bg "$work/dunmora.out" env DUNMORA_TEST_URL_FILE="$(winepath -w "$url_file" 2>/dev/null)" wine "$exe"
  wd_until 40 wd_alpha_is "$probe" 127 || fail "the instance did not dim at 50 % (alpha $(wd_alpha "$probe"))"
  echo "first start: overlay alpha 127"
  wd_until 30 test -s "$url_file" || fail "the program did not write its settings page's address"
  grep -Eq '^http://127\.0\.0\.1:[0-9]+/#secret=[0-9a-f]{32,}$' "$url_file" || fail "not a page address: $(cat "$url_file")"
  echo "settings page: http://127.0.0.1:$(sed 's/^http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/' "$url_file")/ (secret in the fragment)"
  timeout 120 "$client" "$url_file" 2>&1 | tee "$work/client.out"
  [ "${PIPESTATUS[0]}" = 0 ] || fail "the bridge checks failed against dunmora.exe"
  expect_alpha 76 "set_intensity 30 over the bridge"
  grep -q "ipc client refused: wrong secret" "$work/dunmora.out" || fail "the program did not log the refused secret"
  secret=$(sed 's/.*#secret=//' "$url_file")
  grep -q "$secret" "$work/dunmora.out" && fail "the launch secret is in the program's log"
  instance_running || fail "the running instance ended"
  ;;
restart)
  [ -n "$client" ] && [ -x "$client" ] || fail "no bridge client (the native build's bridge_app_client): '$client'"
  use_standin
  wd_write_store "$appdata" 50
  settings_open_at_start
  start_focused_window
  url_file="$work/url.txt"
  wd_bg "$work/dunmora.out" env DUNMORA_TEST_URL_FILE="$(winepath -w "$url_file" 2>/dev/null)" wine "$exe" dim 30
  wd_until 40 wd_alpha_is "$probe" 76 || fail "the first start did not perform its words 'dim 30' (alpha $(wd_alpha "$probe"))"
  echo "first start with 'dim 30': overlay alpha 76"
  wd_until 30 test -s "$url_file" || fail "the program did not write its settings page's address"
  first_url=$(cat "$url_file")
  first_ids=$(instance_ids)
  [ "$(echo "$first_ids" | grep -c .)" = 1 ] || fail "not one dunmora.exe before the restart: $(echo $first_ids)"
  echo "first instance: process $first_ids"

  has_start() { [ "$(standin_starts)" -ge 1 ]; }
  wd_until 30 has_start || fail "the first instance's settings window did not open in the stand-in browser"
  t0=$(now_ms)
  timeout 120 "$client" "$url_file" restart 2>&1 | tee "$work/client-restart.out"
  [ "${PIPESTATUS[0]}" = 0 ] || fail "the restart through the bridge failed"
  expect_closed_within_3s 1 "$t0" "plugin:process|restart"
  old_ended() { ! instance_ids | grep -qx "$first_ids"; }
  wd_until 30 old_ended || fail "the first instance (process $first_ids) did not end after the restart"
  echo "the first instance ended"
  new_address() { test -s "$url_file" && [ "$(cat "$url_file")" != "$first_url" ]; }
  wd_until 60 new_address || fail "no new instance wrote its settings page's address (running: $(echo $(instance_ids)))"
  echo "a new instance wrote a new settings page address"
  # It was at 90 % when it ended: 76 again is the new start's own 'dim 30'.
  expect_alpha 76 "the new instance, started with the same words 'dim 30'"

  reveal_dir="$WINEPREFIX/drive_c/dunmora reveal"
  mkdir -p "$reveal_dir"
  echo logs > "$reveal_dir/exported logs.zip"
  reveal_file=$(winepath -w "$reveal_dir/exported logs.zip" 2>/dev/null)
  [ -n "$reveal_file" ] || fail "no Windows path for $reveal_dir/exported logs.zip"
  timeout 120 "$client" "$url_file" opener "$reveal_file" 2>&1 | tee "$work/client-opener.out"
  [ "${PIPESTATUS[0]}" = 0 ] || fail "the opener's reveal through the new instance's bridge failed"

  # Here it is the command that counts, not the time a later start takes (the control mode
  # measures that).
  timeout 20 wine "$exe" dim 70 >"$work/later.out" 2>&1 </dev/null || fail "the later start 'dim 70' ended with $?: $(cat "$work/later.out")"
  expect_alpha 178 "a later start's 'dim 70' reached the new instance"
  ids=$(instance_ids)
  [ "$(echo "$ids" | grep -c .)" = 1 ] || fail "not exactly one dunmora.exe after the restart: $(echo $ids)"
  [ "$ids" != "$first_ids" ] || fail "the one dunmora.exe is still the first instance ($ids)"
  echo "exactly one dunmora.exe runs: process $ids"
  [ "$(standin_starts)" = 2 ] || fail "$(standin_starts) browser starts, expected one for each instance"
  second=$(standin_pid 2)
  [ "$(standin_ids)" = "$second" ] || fail "the stand-ins running are '$(echo $(standin_ids))', expected only the new instance's $second"
  echo "exactly one settings window is open: the new instance's (stand-in $second)"
  ;;
install)
  [ -n "$client" ] && [ -x "$client" ] || fail "no bridge client (the native build's bridge_app_client): '$client'"
  installer="$(cd "$(dirname "$probe")" && pwd)/updater_test_installer.exe"
  [ -f "$installer" ] || fail "no stand-in installer: $installer"
  wd_need_tools minisign python3 base64 || fail "tools missing"
  # The update: the stand-in installer under a release's file name, signed with a new key.
  serve="$work/serve"
  setup=dunmora_1.0.2_x64-setup.exe
  mkdir -p "$serve"
  cp "$installer" "$serve/$setup"
  minisign -G -W -p "$work/update.pub" -s "$work/update.key" </dev/null >/dev/null || fail "minisign made no key"
  minisign -S -s "$work/update.key" -m "$serve/$setup" -x "$work/setup.minisig" -t "file:$setup" </dev/null >/dev/null ||
    fail "minisign did not sign the installer"
  wd_bg "$work/server.out" python3 -c '
import functools, http.server, os, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()' "$serve" "$work/port"
  wd_until 20 test -s "$work/port" || fail "the update server did not start: $(cat "$work/server.out")"
  port=$(cat "$work/port")
  printf '{"version":"1.0.2","notes":"Fixes.","platforms":{"windows-x86_64":{"url":"http://127.0.0.1:%s/%s","signature":"%s"}}}' \
    "$port" "$setup" "$(base64 -w0 "$work/setup.minisig")" > "$serve/dunmora-latest.json"
  echo "update 1.0.2 served at http://127.0.0.1:$port/dunmora-latest.json"

  use_standin
  wd_write_store "$appdata" 50
  settings_open_at_start
  installer_log="$work/installer.log"
  url_file="$work/url.txt"
  env DUNMORA_TEST_URL_FILE="$(winepath -w "$url_file" 2>/dev/null)" \
      DUNMORA_TEST_INSTALLER_LOG="$(winepath -w "$installer_log" 2>/dev/null)" \
      DUNMORA_TEST_UPDATE_ENDPOINT="http://127.0.0.1:$port/dunmora-latest.json" \
      DUNMORA_TEST_UPDATE_PUBKEY="$(base64 -w0 "$work/update.pub")" \
      wine "$exe" > "$work/dunmora.out" 2>&1 < /dev/null &
  app_pid=$!
  wd_pids+=($app_pid)
  has_start() { [ "$(standin_starts)" -ge 1 ]; }
  wd_until 40 has_start || fail "the settings window did not open in the stand-in browser"
  wd_until 30 test -s "$url_file" || fail "the program did not write its settings page's address"
  t0=$(now_ms)
  timeout 120 "$client" "$url_file" install 2>&1 | tee "$work/client-install.out"
  [ "${PIPESTATUS[0]}" = 0 ] || fail "the installation through the bridge failed"
  expect_closed_within_3s 1 "$t0" "an update's installation"
  app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
  wd_until 10 app_ended || fail "the process did not end after the installation"
  wait "$app_pid" || fail "the process ended with exit code $? after the installation"
  ran() { test -s "$installer_log"; }
  wd_until 10 ran || fail "the installer did not run"
  ran_line=$(tr -d '\r' < "$installer_log")
  [ "$(echo "$ran_line" | grep -c .)" = 1 ] || fail "the installer ran more than once: $ran_line"
  # Its own path (in the program's installer folder), then the passive switch alone.
  [[ "$ran_line" == *"\\$setup|/P" ]] || fail "the installer's command line: $ran_line"
  echo "the installer ran once, passive: $ran_line"
  panic_log="$appdata/com.dunmora.app/logs/panic.log"
  [ ! -s "$panic_log" ] || fail "fault log entry: $(cat "$panic_log")"
  no_standin() { [ -z "$(standin_ids)" ]; }
  wd_until 10 no_standin || fail "the stand-in browser still runs: $(echo $(standin_ids))"
  [ -z "$(instance_ids)" ] || fail "a dunmora.exe still runs: $(echo $(instance_ids))"
  echo "the program ended with exit code 0, no fault log entry, and its settings window closed"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo PASS
