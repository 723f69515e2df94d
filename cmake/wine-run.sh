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

# True when this prefix's background services (started once per wineserver session) run.
services_running() {
  local pid
  for pid in $(pgrep -f 'system32\\services.exe' 2>/dev/null); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

(
  flock 9
  if [ ! -f "$WINEPREFIX/.quorvale-ready" ]; then
    WINEDEBUG=-all wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w 9>&- || true
    touch "$WINEPREFIX/.quorvale-ready"
  fi
  # The first program of a wineserver session starts the prefix's services, which inherit
  # its standard handles and keep them open for as long as the session lasts. Start the
  # session here with nothing attached, so a caller reading our output through a pipe
  # (ctest, test discovery) sees it end when the program ends. None of them may keep the
  # lock descriptor either, or the next caller would wait on it forever.
  if ! services_running; then
    wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
    "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
