#!/usr/bin/env bash
# Runs a Windows program, 64-bit or 32-bit, under Wine with its 32-bit subsystem (a win64
# prefix as on 64-bit Windows) in the given prefix: the same runner as wine-run.sh, entering the
# amd64 root of scripts/wow64-wine.sh. WINEARCH=win32 makes the prefix 32-bit only.
#   wine-run-wow64.sh [--prefix=<prefix>] <program> [args...]
exec "$(dirname "${BASH_SOURCE[0]}")/wine-run.sh" --wow64 "$@"
