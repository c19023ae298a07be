# Shell functions for running dunmora.exe under Wine in an X server of its own: sourced by
# scripts/run.sh, the black-box tests of the program and the idle benchmark.
#
#   wd_start_x WORK_DIR          Xvfb on a free display; exports DISPLAY
#   wd_prefix PREFIX             a Wine prefix (made once) whose windows X leaves undecorated;
#                                exports WINEPREFIX and starts one wineserver for the session.
#                                With DUNMORA_WINE_TEMPLATE set, PREFIX is a throwaway copy of
#                                that prefix (made once, shared by every test): Wine's large
#                                system folders are hard links, only what Wine writes is copied,
#                                and wd_cleanup removes it. Fails (and the caller must fail)
#                                when the prefix cannot be made or copied, or Wine does not
#                                start in it
#   wd_compositor                blue desktop and xcompmgr, so that translucency reaches the screen
#   wd_app_data                  the prefix's %APPDATA% as a Unix path
#   wd_bg OUT COMMAND...         starts COMMAND in the background (stdin held open), output to OUT
#   wd_keep_desktop HOLD_EXE OUT brings the Wine desktop up with HOLD_EXE (tests/support/
#                                wine_desktop_hold.cpp) and keeps it for the session, so that no
#                                program started later starts it (and hands it its output);
#                                fails when the desktop did not come up within 60 s
#   wd_until SECONDS COMMAND...  runs COMMAND every 0.1 s until it succeeds or time is up
#   wd_cleanup                   ends the wineserver and everything wd_bg / wd_start_x started
# Every wait polls its condition against a deadline.

wd_pids=()

wd_until() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  while ! "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

wd_need_tools() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null || { echo "$t is not installed (scripts/deps.sh lists it)" >&2; return 1; }
  done
}

wd_start_x() {
  local work=$1
  mkdir -p "$work"
  rm -f "$work/display"
  exec 3> "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  wd_pids+=($!)
  exec 3>&-
  wd_until 15 test -s "$work/display" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  wd_until 15 xdpyinfo >/dev/null 2>&1 || { echo "Xvfb does not answer on $DISPLAY" >&2; return 1; }
}

_wd_unmanaged() {  # PREFIX: X leaves the windows of PREFIX undecorated
  WINEPREFIX=$1 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  WINEPREFIX=$1 wineserver -w
}

_wd_make_prefix() {  # PREFIX
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  WINEPREFIX=$1 wineboot -i >/dev/null 2>&1
  _wd_unmanaged "$1"
  [ -f "$1/system.reg" ] || { echo "wineboot made no prefix in $1" >&2; return 1; }
  touch "$1/.dunmora-ready"
}

# Wine only reads the DLLs and assemblies of a prefix it is up to date with; the registry
# files must be copies, since wineserver writes a hard-linked registry file in place.
_wd_linked_dirs=(drive_c/windows/system32 drive_c/windows/winsxs)
_wd_clone_prefix() {  # TEMPLATE PREFIX
  local from=$1 to=$2 d excludes=(--exclude=./wineserver)
  for d in "${_wd_linked_dirs[@]}"; do excludes+=("--exclude=./$d"); done
  rm -rf "$to"
  mkdir -p "$to"
  tar -C "$from" "${excludes[@]}" -cf - . | tar -C "$to" -xf - || return 1
  for d in "${_wd_linked_dirs[@]}"; do
    [ -d "$from/$d" ] && { cp -al "$from/$d" "$to/$d" || return 1; }
  done
  return 0
}

# Makes TEMPLATE (for DUNMORA_WINE_TEMPLATE) from PREFIX, a prefix that is up to date and whose
# wineserver has ended: a copy like the throwaway ones, with the undecorated windows.
wd_template_from() {  # PREFIX TEMPLATE
  local from=$1 template=$2
  mkdir -p "$(dirname "$template")"
  (
    flock 9
    [ -f "$template/.dunmora-ready" ] && exit 0
    _wd_clone_prefix "$from" "$template" && _wd_unmanaged "$template" && touch "$template/.dunmora-ready"
  ) 9> "$template.lock"
}

wd_throwaway_prefix=""
wd_prefix() {
  local prefix=$1 template=${DUNMORA_WINE_TEMPLATE:-}
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -n "$template" ]; then
    mkdir -p "$(dirname "$template")"
    (
      flock 9
      [ -f "$template/.dunmora-ready" ] || _wd_make_prefix "$template"
    ) 9> "$template.lock" || return 1
    wd_throwaway_prefix=$prefix
    _wd_clone_prefix "$template" "$prefix" || { echo "could not copy the Wine prefix $template" >&2; return 1; }
  elif [ ! -f "$prefix/.dunmora-ready" ]; then
    _wd_make_prefix "$prefix" || return 1
  fi
  export WINEPREFIX=$prefix
  wineserver -p >/dev/null 2>&1
  wine cmd /c exit >/dev/null 2>&1 </dev/null || { echo "Wine does not start in the prefix $prefix" >&2; return 1; }
}

wd_compositor() {
  hsetroot -solid '#0000ff' >/dev/null 2>&1 || return 1
  xcompmgr >/dev/null 2>&1 &
  wd_pids+=($!)
}

# Read from the prefix's registry file (the user's shell folders, which wineboot writes), not
# asked of a Wine program: one start of a program less per test, and nothing to go wrong on a
# busy machine between a fresh prefix and its first program.
wd_app_data() {
  local prefix=${WINEPREFIX:-} win drive rest base
  [ -n "$prefix" ] && [ -f "$prefix/user.reg" ] || return 1
  win=$(sed -n '/^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders\]/,/^\[/s/^"AppData"="\(.*\)"$/\1/p' \
    "$prefix/user.reg" | head -n1)
  win=${win//\\\\/\\}  # the file doubles each backslash
  [[ $win =~ ^([A-Za-z]):(\\.*)$ ]] || return 1
  drive=${BASH_REMATCH[1],,}
  rest=${BASH_REMATCH[2]//\\//}
  base=$(cd "$prefix/dosdevices/$drive:" 2>/dev/null && pwd -P) || return 1
  printf '%s\n' "$base$rest"
}

wd_hold=""
wd_bg() {
  local out=$1; shift
  if [ -z "$wd_hold" ]; then
    wd_hold=$(mktemp -u "${TMPDIR:-/tmp}/dunmora-hold.XXXXXX")
    mkfifo "$wd_hold"
    exec 4<> "$wd_hold"
  fi
  "$@" < "$wd_hold" > "$out" 2>&1 &
  wd_pids+=($!)
}

# Wine starts the desktop's process (explorer.exe /desktop) for the first program that needs
# it, with that program's output, and ends it a few seconds after its last program has gone:
# the desktop Wine's first start brought up may already be gone when the next program comes.
# A program that starts it keeps its output open (and a reader of that output, ctest, waiting)
# for as long as the desktop is in use. The holder brings it up itself, with its output on
# OUT, says so there, and stays on it (its input held open) until the wineserver ends.
wd_keep_desktop() {
  local hold=$1 out=$2
  rm -f "$out"
  wd_bg "$out" wine "$hold"
  _wd_desktop_up() { grep -q '^desktop' "$out" 2>/dev/null; }
  wd_until 60 _wd_desktop_up || { echo "the Wine desktop did not come up: $(cat "$out" 2>/dev/null)" >&2; return 1; }
}

# Every step may find its process already gone (wineserver -k ends the Wine programs): none of
# them fails the caller, which may run with set -e (scripts/run.sh).
wd_cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  local p
  for p in "${wd_pids[@]}"; do kill "$p" >/dev/null 2>&1 || true; done
  wait >/dev/null 2>&1 || true
  if [ -n "$wd_hold" ]; then rm -f "$wd_hold"; fi
  if [ -n "$wd_throwaway_prefix" ]; then
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$wd_throwaway_prefix"
  fi
  return 0
}

# A helper window with an input pipe of its own: NAME HELPER WORK_DIR X,Y,W,H RRGGBB.
wd_window() {
  local name=$1 helper=$2 work=$3
  mkfifo "$work/$name.in"
  exec {fd}<> "$work/$name.in"
  wine "$helper" --rect "$4" --color "$5" --lifetime-ms 600000 < "$work/$name.in" > "$work/$name.out" 2>/dev/null &
  wd_pids+=($!)
  wd_until 30 grep -q . "$work/$name.out" || { echo "the $name window did not start" >&2; return 1; }
}

# Brings the helper window NAME to the foreground and waits for its answer.
wd_front() {
  local work=$1 name=$2 before
  before=$(grep -c '^ok' "$work/$name.out" 2>/dev/null)
  echo front > "$work/$name.in"
  _wd_answered() { [ "$(grep -c '^ok' "$work/$name.out" 2>/dev/null)" -gt "$before" ]; }
  wd_until 10 _wd_answered || { echo "the $name window did not come to the front" >&2; return 1; }
}

# The window id of the last focus dunmora.exe logged in WORK_DIR/dunmora.out.
wd_last_focus() {
  sed -n 's/.*focus: .* pid=[0-9]* wid=\([0-9]*\) .*/\1/p' "$1/dunmora.out" 2>/dev/null | tail -n1
}

# Brings the helper window NAME to the front and waits until dunmora.exe's log
# (WORK_DIR/dunmora.out) shows a new focus on it.
wd_focus_seen() {
  local work=$1 name=$2 wid before
  wid=$(head -n1 "$work/$name.out" | tr -d '\r')
  _wd_focus_count() { grep -c "focus: .* wid=$wid " "$work/dunmora.out" 2>/dev/null; }
  before=$(_wd_focus_count)
  wd_front "$work" "$name" || return 1
  _wd_focus_new() { [ "$(_wd_focus_count)" -gt "$before" ]; }
  wd_until 10 _wd_focus_new || { echo "dunmora.exe did not follow the focus to the $name window" >&2; return 1; }
}

# Makes the X stacking follow the Win32 z-order (PROBE zorder prints it bottom first) where
# Wine does not: it leaves an overlay's X window where it was first shown, over the windows
# shown before it, when the overlay goes beneath one of them. The windows above the topmost
# overlay are raised, bottom first. The overlays' own X windows are not touched: Wine takes an
# X window raised from outside for a window brought to the top, and an overlay lifted over its
# window more often than its program puts it back (twice) would stay there. The windows
# beneath it (the one focused before, with the overlay of the pair that faded out beneath
# that) were shown before it and stay beneath it in X.
wd_zsync() {
  local lines=() line top=-1 i
  while read -r line; do [ -n "$line" ] && lines+=("$line"); done < <(wine "$1" zorder 2>/dev/null | tr -d '\r')
  for i in "${!lines[@]}"; do
    read -r _ line _ <<< "${lines[$i]}"
    [ "$line" = DunmoraOverlay ] && top=$i
  done
  for ((i = top + 1; i < ${#lines[@]}; i++)); do xdotool windowraise "${lines[$i]%% *}"; done
  return 0
}

# "R G B" of one pixel of an image.
wd_pixel() {
  convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p' | awk '{printf "%d %d %d\n", $1, $2, $3}'
}

# Whether "R G B" is within TOL of R G B in every channel.
wd_near() {
  local r g b
  read -r r g b <<< "$1"
  [ -n "$r" ] && [ $(( (r-$2)*(r-$2) <= $5*$5 && (g-$3)*(g-$3) <= $5*$5 && (b-$4)*(b-$4) <= $5*$5 )) = 1 ]
}

# The settings a test or the demo starts dunmora.exe with: profiles "Work" (intensity
# WORK_PERCENT) and "Night" (80), "Work" active, no fades, no hotkeys, no triggers.
wd_write_store() {  # APPDATA_DIR WORK_PERCENT [AUTOSTART true|false]
  local dir="$1/com.dunmora.app"
  mkdir -p "$dir"
  local profile='{"id":"%s","name":"%s","intensity":%s,"color":[0,0,0],"animation":{"enabled":false,"duration_ms":0},"focus_mode":"SingleWindow","focus_limit":1,"appearance":null}'
  local work night
  work=$(printf "$profile" work Work "$2")
  night=$(printf "$profile" night Night 80)
  # Analytics off: the tests and the demo send nothing anywhere.
  cat > "$dir/store.json" <<JSON
{"analyticsEnabled":false,"config":{"version":1,"profiles":[$work,$night],"active_profile_id":"work","rules":[],"displays":[],"hotkeys":[],"general":{"autostart":${3:-false},"no_focus_strategy":"KeepLastWindow","reveal_modifier":null,"language":"en","follow_system_appearance":false,"start_minimized":true,"pause_on_system_view":true},"triggers":[],"ui_theme":{"theme":"apple"},"mcp":{"enabled":false,"port":18788,"token":"","allowedTools":null}}}
JSON
}

# The overlays' highest alpha ("none" when none is shown), read by PROBE.
wd_alpha() { wine "$1" overlay-alpha 2>/dev/null | tr -d '\r' | head -n1; }
wd_alpha_is() { [ "$(wd_alpha "$1")" = "$2" ]; }

# The screenshot demo: a red window with a white one in front of it (focused), dunmora.exe
# dimming at 60 % in black. Needs X, the prefix and the compositor. Writes OUT_PNG; ends
# non-zero when the picture does not show the white window bright and the red one dimmed.
wd_demo_screenshot() {  # EXE PROBE HELPER WORK_DIR OUT_PNG
  local exe=$1 probe=$2 helper=$3 work=$4 out=$5
  wd_write_store "$(wd_app_data)" 60
  wd_window red "$helper" "$work" 40,40,560,420 FF0000 || return 1
  # dunmora.exe starts with the red window focused, then the white one takes the focus: the
  # overlay goes beneath it (and, should Wine lift it over the window at its first show,
  # back there by itself).
  wd_bg "$work/dunmora.out" wine "$exe"
  wd_until 40 wd_alpha_is "$probe" 153 || { echo "dunmora.exe did not dim (overlay alpha: $(wd_alpha "$probe"))" >&2; return 1; }
  wd_window white "$helper" "$work" 340,240,520,380 FFFFFF || return 1
  # The white window may or may not have taken the focus when it appeared. Once dunmora.exe
  # has logged the focus where it really is, the white window is brought to the front when
  # it does not have it.
  local fg
  _wd_focus_settled() {
    fg=$(wine "$probe" foreground 2>/dev/null | tr -d '\r')
    [ -n "$fg" ] && [ "$fg" != 0 ] && [ "$(wd_last_focus "$work")" = "$fg" ]
  }
  wd_until 20 _wd_focus_settled || { echo "dunmora.exe did not log the focus on window $fg" >&2; return 1; }
  if [ "$fg" != "$(head -n1 "$work/white.out" | tr -d '\r')" ]; then
    wd_focus_seen "$work" white || return 1
  fi
  _wd_capture_ok() {
    wd_zsync "$probe"
    import -window root "$out" 2>/dev/null || return 1
    wd_white=$(wd_pixel "$out" 600 430) wd_red=$(wd_pixel "$out" 100 100)
    wd_near "$wd_white" 255 255 255 3 && wd_near "$wd_red" 102 0 0 3
  }
  local status=0
  wd_until 20 _wd_capture_ok || status=1
  echo "focused white window (600,430): $wd_white   expected 255 255 255"
  echo "other red window     (100,100): $wd_red   expected about 102 0 0"
  return $status
}
