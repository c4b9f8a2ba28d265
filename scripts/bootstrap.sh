#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and is missing. Idempotent.
# Usage: scripts/bootstrap.sh [bench] [fuzz] [dev] [debian]
set -euo pipefail

packages=(cmake ninja-build g++ gcc lld pkg-config libgtest-dev libgmock-dev nlohmann-json3-dev python3
          util-linux procps dpkg-dev debhelper fakeroot lintian scdoc)
for group in "$@"; do
  case "$group" in
    bench) packages+=(libbenchmark-dev libplist-dev hyperfine time libsystemd-dev dbus-daemon libcapnp-dev capnproto) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    dev) packages+=(clang-format clang-tidy) ;;
    # The Debian-system test: a root file system made from the package sources, booted in a container.
    debian) packages+=(mmdebstrap systemd-container) ;;
    *) echo "bootstrap: unknown group '$group' (known: bench fuzz dev debian)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "bootstrap: missing packages (${missing[*]}) and neither root nor sudo to install them" >&2
  exit 1
fi
echo "bootstrap: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
