#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs, only those missing, the Wine runtimes of the
# other processors (scripts/i386-wine.sh, scripts/arm64-wine.sh), the WoW64 runtime
# (scripts/wow64-wine.sh: 64-bit Windows with 32-bit hosts) and the ARM64 toolchain
# (scripts/mingw-arm64.sh); harmless to run twice, and a second run costs seconds.
# --packages-only: the packages alone, without the Wine runtimes and the ARM64 toolchain
# (scripts/release.sh).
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
  clang-14 lld-14 llvm-14 make debootstrap bzip2 xz-utils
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

# Wine in a root of its own for each other processor (i386: the x86 servers; arm64: the ARM64
# servers; wow64: both bitnesses on one 64-bit Windows), and the ARM64 toolchain. The roots are
# mostly downloads and package scripts, the toolchain mostly compiling, so they are set up side by side; each keeps its own log,
# shown when it is done.
[ "${1:-}" != --packages-only ] || exit 0
here=$(dirname "$0")
logs=$(mktemp -d)
pids=()
for arch in i386 arm64 wow64; do
  bash "$here/$arch-wine.sh" install >"$logs/$arch-wine" 2>&1 &
  pids+=($!)
done
status=0
bash "$here/mingw-arm64.sh" install || status=$?
for pid in "${pids[@]}"; do
  wait "$pid" || status=$?
done
cat "$logs"/*
rm -rf "$logs"
exit "$status"
