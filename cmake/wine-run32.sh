#!/usr/bin/env bash
# Runs a 32-bit Windows program under 32-bit Wine in the build tree's private prefix: the same
# runner as wine-run.sh, entering the i386 root of scripts/i386-wine.sh. Used as
# CMAKE_CROSSCOMPILING_EMULATOR of the win32 preset.
# QUORVALE_WIN32_RUNTIME=wow64 runs it in a 32-bit-only prefix of the WoW64 root
# (scripts/wow64-wine.sh) instead, whose 64-bit Wine server runs natively; that prefix is
# <prefix>-wow64, so the two runtimes never share one.
#   wine-run32.sh [--prefix=<prefix>] <program> [args...]
here=$(dirname "${BASH_SOURCE[0]}")
if [ "${QUORVALE_WIN32_RUNTIME:-i386}" = wow64 ]; then
  prefix=${WINEPREFIX:-$PWD/wineprefix}
  if [[ "${1:-}" == --prefix=* ]]; then
    prefix=${1#--prefix=}
    shift
  fi
  WINEARCH=win32 exec "$here/wine-run.sh" --wow64 "--prefix=$prefix-wow64" "$@"
fi
exec "$here/wine-run.sh" --i386 "$@"
