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
  # Waits for another apt or dpkg run (a parallel build's set-up) instead of failing on its lock.
  local wait=(flock /tmp/velto-apt.lock apt-get -o DPkg::Lock::Timeout=900)
  "${sudo[@]}" "${wait[@]}" update -qq
  "${sudo[@]}" "${wait[@]}" install -y -qq "${missing[@]}" </dev/null
}

# The browser packages the panel pages use (package-lock.json) go to node_modules, and again
# whenever the lock file changes. npm comes from Debian where Node.js came without it.
velto_install_node_modules() {
  local lock="$VELTO_ROOT/package-lock.json" stamp="$VELTO_ROOT/node_modules/.velto-lock"
  [[ -f $lock ]] || return 0
  [[ -f $stamp ]] && cmp -s "$lock" "$stamp" && return 0
  if ! command -v npm >/dev/null; then
    echo "installing: npm" >&2
    local sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive flock /tmp/velto-apt.lock \
      apt-get -o DPkg::Lock::Timeout=900 install -y -qq npm </dev/null
  fi
  (cd "$VELTO_ROOT" && npm ci --no-audit --no-fund --loglevel=error >&2)
  cp "$lock" "$stamp"
}

velto_sudo() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# Every *.localhost name must reach the loopback address, for WebKit as for curl: through
# nss-myhostname on the hosts line, else through /etc/hosts entries for the names the tests use.
velto_resolve_localhost() {
  local probe=a.b.velto.localhost
  if ! grep -Eq '^hosts:.*[[:space:]]myhostname([[:space:]]|$)' /etc/nsswitch.conf; then
    echo "adding myhostname to the hosts line of /etc/nsswitch.conf" >&2
    velto_sudo sed -i -E '/^hosts:/{/[[:space:]]files([[:space:]]|$)/!s/^hosts:/hosts: files/;s/([[:space:]])files([[:space:]]|$)/\1files myhostname\2/}' /etc/nsswitch.conf
  fi
  getent ahostsv4 "$probe" 2>/dev/null | grep -q '^127\.0\.0\.1' && return 0
  echo "nss-myhostname does not resolve $probe; adding the test names to /etc/hosts" >&2
  local names="app.velto.localhost globe.velto.localhost velto.localhost a.b.velto.localhost"
  names+=" a.velto.localhost b.velto.localhost x.velto.localhost y.velto.localhost"
  names+=" sub.velto.localhost other.velto.localhost x.y.velto.localhost"
  names+=" evilvelto.localhost foreign.localhost"
  names+=" other.localhost velto.localhost.foreign.localhost"
  printf '127.0.0.1 %s # velto tests\n' "$names" | velto_sudo tee -a /etc/hosts >/dev/null
}

# velto_configure DIR [cmake options...]
velto_configure() {
  local dir=$1
  shift
  # CI keeps every build free of compiler warnings.
  [[ -n ${CI:-} ]] && set -- "$@" -DVELTO_WERROR=ON
  if [[ ! -f "$dir/build.ninja" ]]; then
    cmake -S "$VELTO_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  else
    cmake "$dir" "$@" >/dev/null
  fi
}

# velto_build DIR [cmake options...]: configures and builds everything.
velto_build() {
  velto_configure "$@"
  cmake --build "$1" --parallel "$(nproc)"
}

# The test build's settings: hosts below velto.localhost, which resolve to the loopback address.
VELTO_TEST_SETTINGS=(
  -DVELTO_PANEL_HOST=app.velto.localhost
  -DVELTO_GLOBE_HOST=globe.velto.localhost
  -DVELTO_SERVICE_DOMAIN=velto.localhost
  -DVELTO_TRUST_TEST_CA=ON
  -DVELTO_TEST_SIGNER=ON
)
