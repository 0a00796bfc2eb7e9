#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds.
# Sourced by the test and run commands; idempotent and quick when all is in place.
set -euo pipefail

VELTO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

velto_install_packages() {
  local missing=()
  local pkg
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done < "$VELTO_ROOT/scripts/packages.txt"
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq "${missing[@]}" </dev/null
}

# velto_build DIR [cmake options...]
velto_build() {
  local dir=$1
  shift
  if [[ ! -f "$dir/build.ninja" ]]; then
    cmake -S "$VELTO_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  else
    cmake "$dir" "$@" >/dev/null
  fi
  cmake --build "$dir" --parallel "$(nproc)"
}

# The test build's settings: hosts below velto.localhost, which resolve to the loopback address.
VELTO_TEST_SETTINGS=(
  -DVELTO_PANEL_HOST=app.velto.localhost
  -DVELTO_GLOBE_HOST=globe.velto.localhost
  -DVELTO_SERVICE_DOMAIN=velto.localhost
)
