#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's private prefix:
#   wine-run.sh [--i386 | --arm64 | --wow64] [--prefix=<prefix>] <program> [args...]
# Without an architecture, 64-bit Wine on the host. With --i386 (what wine-run32.sh passes),
# Debian's 32-bit Wine inside the i386 root of scripts/i386-wine.sh; with --arm64 (what
# wine-run-arm64.sh passes), Debian's arm64 Wine inside the arm64 root of scripts/arm64-wine.sh;
# with --wow64 (what wine-run-wow64.sh passes), Debian's 64-bit Wine with its 32-bit part inside
# the amd64 root of scripts/wow64-wine.sh: a win64 prefix that runs 64-bit and 32-bit programs
# side by side (wine64 hands a 32-bit program to the 32-bit loader), or a 32-bit-only one when
# the caller sets WINEARCH=win32.
# The source tree, the prefix's build tree and the caller's folder are bound into the root at
# their own paths (Windows programs see Linux paths as Z:\...), and only the Wine programs
# themselves run inside it; this script and its tools stay on the host, where nothing needs the
# emulator.
#
# Used as CMAKE_CROSSCOMPILING_EMULATOR, so ctest and test discovery go through it. The prefix
# is created on first use (under a lock, since ctest may start several programs at once) and a
# persistent wineserver per prefix keeps later starts fast.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The foreign roots: the Wine loader, the Wine server and WINEARCH inside each.
foreign=""
case "${1:-}" in
  --i386)  foreign=i386;  loader=/usr/lib/wine/wine;   server=/usr/lib/wine/wineserver32; arch=win32; shift;;
  --arm64) foreign=arm64; loader=/usr/lib/wine/wine64; server=/usr/lib/wine/wineserver64; arch=win64; shift;;
  --wow64) foreign=wow64; loader=/usr/lib/wine/wine64; server=/usr/lib/wine/wineserver64; arch=${WINEARCH:-win64}
           [ "$arch" = win64 ] || loader=/usr/lib/wine/wine
           shift;;
esac
if [[ "${1:-}" == --prefix=* ]]; then
  WINEPREFIX="${1#--prefix=}"
  shift
fi
: "${WINEPREFIX:=$PWD/wineprefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export OANOCACHE=1          # no BSTR cache: use-after-free of strings shows up
export DISPLAY=
mkdir -p "$(dirname "$WINEPREFIX")"

if [ -n "$foreign" ]; then
  source_root=$(dirname "$here")
  base_var=QUORVALE_${foreign^^}_BASE
  foreign_root=${!base_var:-/var/cache/quorvale-$foreign}/root
  [ -x "$foreign_root$loader" ] || {
    echo "$foreign Wine is not set up: run scripts/$foreign-wine.sh install (or scripts/install-deps.sh)" >&2
    exit 127
  }
  "$source_root/scripts/$foreign-wine.sh" mount "$source_root" "$(dirname "$WINEPREFIX")" "$PWD"
  # The caller's environment goes along (ctest's, gtest's), with the root's own search path and
  # a home and temporary folder that exist inside it.
  export PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 WINEARCH=$arch
  unset TMPDIR
  # Enters the root in the caller's folder; perl (on the host) does what chroot(1) cannot
  # without a shell inside the root, which would cost one more emulated process per start.
  enter=(perl -e 'my ($r, $d) = splice @ARGV, 0, 2; chroot $r or die "chroot $r: $!\n";
                  chdir $d or chdir "/"; exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"'
         "$foreign_root" "$PWD")
  wine=("${enter[@]}" "$loader")
  wineserver=("${enter[@]}" "$server")
else
  wine=("$(command -v wine64 || echo /usr/lib/wine/wine64)")
  wineserver=(wineserver)
fi

# True when this prefix's background services (started once per wineserver session) run.
# Emulated processes show up here too, with the same prefix path.
services_running() {
  local pid
  for pid in $(pgrep -f 'system32\\services.exe' 2>/dev/null); do
    # The process may have ended since: the shell's own message about the file goes too.
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

(
  flock 9
  if [ ! -f "$WINEPREFIX/.quorvale-ready" ]; then
    "${wine[@]}" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    "${wineserver[@]}" -w 9>&- || true
    touch "$WINEPREFIX/.quorvale-ready"
  fi
  # The first program of a wineserver session starts the prefix's services, which inherit
  # its standard handles and keep them open for as long as the session lasts. Start the
  # session here with nothing attached, so a caller reading our output through a pipe
  # (ctest, test discovery) sees it end when the program ends. None of them may keep the
  # lock descriptor either, or the next caller would wait on it forever.
  if ! services_running; then
    "${wineserver[@]}" -p </dev/null >/dev/null 2>&1 9>&- || true
    "${wine[@]}" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
    # arm64 Wine starts the desktop process (explorer.exe /desktop) only when a program first
    # makes a window (an apartment's hidden window), and that program's standard handles go
    # with it, so ctest would wait on it for the whole session: make the desktop here.
    if [ "$foreign" = arm64 ]; then
      "${wine[@]}" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 9>&- || true
    fi
  fi
) 9>"$WINEPREFIX.lock"
exec "${wine[@]}" "$@"
