#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs, only those missing, and the 32-bit Wine
# runtime (scripts/i386-wine.sh); harmless to run twice, and a second run costs seconds.
# --packages-only: the packages alone, without the 32-bit Wine runtime (scripts/release.sh).
# Never installs wine32 on the host: it replaces system packages and breaks 64-bit wine. Recommended
# packages come along, as on the machines the suite is tested on (Wine uses several).
set -euo pipefail
packages=(
  cmake ninja-build g++ googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine64 wine wine64-tools libwine-dev
  python3 file procps util-linux
  pandoc
  wixl msitools faketime
  osslsigncode openssl   # signing: osslsigncode 2.5 (bookworm) or newer
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # Wait for another apt run (a second checkout's install, unattended upgrades) to finish.
  apt=(apt-get -o DPkg::Lock::Timeout=900)
  $sudo env DEBIAN_FRONTEND=noninteractive "${apt[@]}" update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq "${missing[@]}"
fi

# 32-bit Wine in an i386 root of its own, for the x86 servers.
[ "${1:-}" != --packages-only ] || exit 0
bash "$(dirname "$0")/i386-wine.sh" install
