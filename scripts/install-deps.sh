#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs, only those missing, then sets up the parts
# that take long the first time: the Wine runtimes of the other processors
# (scripts/i386-wine.sh, scripts/arm64-wine.sh), the WoW64 runtime (scripts/wow64-wine.sh:
# 64-bit Windows with 32-bit hosts) and the ARM64 toolchain (scripts/mingw-arm64.sh).
# Harmless to run twice; a second run costs seconds.
#   install-deps.sh                  packages, then every part (side by side), waiting for them
#   install-deps.sh --packages-only  the packages alone (scripts/release.sh)
#   install-deps.sh --background     packages, then starts setting up the parts in the background
#                                    and returns; each part writes its log in $QUORVALE_SETUP_LOGS
#                                    (default /tmp/quorvale-setup-<uid>)
#   install-deps.sh --wait [PART...] waits until the parts named (default: all) are set up: for one
#                                    under way in the background, until it ends; one not started
#                                    (or failed) is set up now; fails if one cannot be
#   install-deps.sh --parts          lists the parts
# Never installs wine32 on the host: it replaces system packages and breaks 64-bit wine. Recommended
# packages come along, as on the machines the suite is tested on (Wine uses several).
set -euo pipefail
mode=${1:-}
case "$mode" in
  ""|--packages-only|--background|--wait|--parts) ;;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2;;
esac
[ -z "$mode" ] || shift

# The parts: what each is called, and its script in scripts/ with the arguments that set it up
# (idempotent, locked against a second copy of itself, seconds once done). The roots are mostly
# downloads and emulated package scripts, the toolchain mostly compiling, so they are set up
# side by side.
parts=(i386-wine arm64-wine wow64-wine arm64-toolchain)
declare -A part_command=(
  [i386-wine]="i386-wine.sh install"
  [arm64-wine]="arm64-wine.sh install"
  [wow64-wine]="wow64-wine.sh install"
  [arm64-toolchain]="mingw-arm64.sh install"
)
if [ "$mode" = --parts ]; then
  printf '%s\n' "${parts[@]}"
  exit 0
fi
for part in "$@"; do
  [ -n "${part_command[$part]:-}" ] || { echo "install-deps: no part $part (parts: ${parts[*]})" >&2; exit 2; }
done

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
  ccache                 # compiler cache: every preset compiles through it (cmake/CompilerCache.cmake)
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

[ "$mode" != --packages-only ] || exit 0

here=$(cd "$(dirname "$0")" && pwd)
logs=${QUORVALE_SETUP_LOGS:-/tmp/quorvale-setup-$(id -u)}
mkdir -p "$logs"
# A part is being set up while its lock ($logs/<part>.lock) is held; its log and exit status go
# beside the lock.
run_part() {  # <part>: sets it up here, in the foreground
  local command=${part_command[$1]}
  bash "$here/${command%% *}" ${command#* }
}
start_part() {  # <part>: in the background, unless it is under way already
  local part=$1
  # (Its own session: it goes on if the caller is interrupted.)
  setsid bash -c '
    flock -n 9 || exit 0
    rm -f "$1.status"
    bash "$2" $3 >"$1.log" 2>&1
    echo $? >"$1.status"' _ "$logs/$part" "$here/${part_command[$part]%% *}" "${part_command[$part]#* }" \
    9>"$logs/$part.lock" </dev/null >/dev/null 2>&1 &
}
wait_part() {  # <part>: waits for a run under way, then makes sure (seconds when it is done)
  local part=$1 status
  (
    if ! flock -n 9; then
      echo "install-deps: waiting for $part, being set up in the background (log: $logs/$part.log)"
      flock 9
    fi
    status=$(cat "$logs/$part.status" 2>/dev/null || echo none)
    rm -f "$logs/$part.status"
    if [ "$status" != none ] && [ "$status" != 0 ]; then
      echo "install-deps: setting up $part in the background failed (exit $status):"
      cat "$logs/$part.log"
      echo "install-deps: setting up $part again"
    fi
    run_part "$part"
  ) 9>"$logs/$part.lock"
}

((${#@})) || set -- "${parts[@]}"
for part in "$@"; do start_part "$part"; done
if [ "$mode" = --background ]; then
  echo "install-deps: setting up $* in the background (logs in $logs; install-deps.sh --wait waits)"
  exit 0
fi
status=0
for part in "$@"; do wait_part "$part" || status=$?; done
exit "$status"
