#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: install what Debian 12 lacks, then configure and build.
# Sourced, not run: it sets VELKARO_ROOT and offers velkaro_build DIR [cmake args...].
# Run as `scripts/setup.sh --list-packages` it prints the package list, one a line, and does nothing
# else: the suite checks what the game reads against this list.

VELKARO_PACKAGES=(
  cmake ninja-build pkg-config g++
  libsdl2-dev libepoxy-dev libgl1-mesa-dri libegl-mesa0 libegl-dev libgl-dev
  libopenal-dev libvorbis-dev libogg-dev
  libode-dev libstb-dev libimgui-dev libfreetype-dev fonts-dejavu-core fonts-dejavu-extra
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth strace iproute2
  locales
)

# Only fuzz/run.sh asks for these (VELKARO_WITH_FUZZ=1): clang and its libFuzzer runtime.
if [ "${VELKARO_WITH_FUZZ:-}" = 1 ]; then
  VELKARO_PACKAGES+=(clang libclang-rt-dev)
fi

if [ "${BASH_SOURCE[0]}" = "$0" ] && [ "${1:-}" = --list-packages ]; then
  printf '%s\n' "${VELKARO_PACKAGES[@]}"
  exit 0
fi

velkaro_install_packages() {
  local missing=()
  local p
  for p in "${VELKARO_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run this, then try again:"
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# velkaro_build DIR [cmake args...]
velkaro_build() {
  local dir=$1; shift
  cmake -S "$VELKARO_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)"
}

VELKARO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
velkaro_install_packages
