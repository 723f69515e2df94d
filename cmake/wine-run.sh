#!/usr/bin/env bash
# Runs a Windows program under 64-bit Wine in the build tree's private prefix.
# Used as CMAKE_CROSSCOMPILING_EMULATOR, so ctest and test discovery go through it.
# The prefix is created on first use (under a lock, since ctest may start several
# programs at once) and a persistent wineserver keeps later starts fast.
set -euo pipefail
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
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.quorvale-ready" ]; then
    WINEDEBUG=-all wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
    touch "$WINEPREFIX/.quorvale-ready"
  fi
) 9>"$WINEPREFIX.lock"
wineserver -p >/dev/null 2>&1 || true
exec "$wine" "$@"
