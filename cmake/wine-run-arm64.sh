#!/usr/bin/env bash
# Runs an ARM64 Windows program under arm64 Wine in the build tree's private prefix: the same
# runner as wine-run.sh, entering the arm64 root of scripts/arm64-wine.sh. Used as
# CMAKE_CROSSCOMPILING_EMULATOR of the winarm64 preset.
#   wine-run-arm64.sh [--prefix=<prefix>] <program> [args...]
exec "$(dirname "${BASH_SOURCE[0]}")/wine-run.sh" --arm64 "$@"
