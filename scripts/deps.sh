# Installs the Debian packages the builds and tests need, only those missing.
# Sourced by scripts/test.sh and scripts/run.sh.

dunmora_packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libboost-dev zlib1g-dev libz-mingw-w64-dev
  g++-mingw-w64-x86-64-posix
  wine wine64 xvfb xauth
  xcompmgr xdotool imagemagick x11-utils hsetroot
)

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
