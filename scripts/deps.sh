# Installs the Debian packages the builds and tests need, only those missing.
# Sourced by scripts/test.sh and scripts/run.sh.

dunmora_packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libboost-dev zlib1g-dev libz-mingw-w64-dev
  libgcrypt20-dev libgcrypt-mingw-w64-dev minisign
  g++-mingw-w64-x86-64-posix
  wine wine64 xvfb xauth
  xcompmgr xdotool imagemagick x11-utils hsetroot
  # The log export's archive is read back with Python's zipfile.
  python3
  # The settings front end's end-to-end tests drive Debian's browser; CJK texts need the fonts.
  chromium fonts-noto-cjk
)

# node and npm: the MCP SDK driver and the front end. Any node 20 or later will do (the
# machine may have it from another source than Debian's packages).
dunmora_node_packages=(nodejs npm)

ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "==> installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# node and npm on the PATH, installed from Debian when either is missing.
ensure_node() {
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    ensure_packages "${dunmora_node_packages[@]}"
  fi
  command -v node >/dev/null && command -v npm >/dev/null
}

# The per-user caches, outside the clone, so that every clone on the machine shares them:
# the compiler cache (paths below the clone are hashed relative to it) and npm's cache.
dunmora_cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/dunmora"
use_dunmora_caches() {  # CLONE_ROOT
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_DIR="${CCACHE_DIR:-$dunmora_cache_root/ccache}"
  export CCACHE_BASEDIR="$1" CCACHE_NOHASHDIR=1
  # Precompiled headers: the cache may use them (their defines and time stamps are part of
  # the build's own inputs). The times of the included files are checked: a header changed
  # while a compile that reads it runs is then never stored under the old contents.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
  # A miss costs one compile: the cache keys on the files the compiler's dependency output
  # names instead of preprocessing every file a second time.
  export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
  export npm_config_cache="${npm_config_cache:-$dunmora_cache_root/npm}"
  mkdir -p "$CCACHE_DIR" "$npm_config_cache"
}
