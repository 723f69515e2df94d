#!/usr/bin/env bash
# Runs a 32-bit Windows program under 32-bit Wine in the build tree's private prefix: the same
# runner as wine-run.sh, entering the i386 root of scripts/i386-wine.sh. Used as
# CMAKE_CROSSCOMPILING_EMULATOR of the win32 preset.
#   wine-run32.sh [--prefix=<prefix>] <program> [args...]
exec "$(dirname "${BASH_SOURCE[0]}")/wine-run.sh" --i386 "$@"
