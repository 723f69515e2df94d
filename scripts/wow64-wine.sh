#!/usr/bin/env bash
# 64-bit Windows with its 32-bit subsystem, as 32-bit hosts meet the x86 servers on 64-bit
# Windows: Debian's wine, wine64 and wine32 inside an amd64 Debian root with i386 added (in
# /var/cache/quorvale-wow64), run natively. A win64 prefix there runs 64-bit and 32-bit programs
# side by side, with the registry's two views, syswow64 and Program Files (x86); WINEARCH=win32
# makes a 32-bit-only prefix. See foreign-wine.sh for the details.
#
#   wow64-wine.sh install          set everything up (idempotent; a second run costs seconds)
#   wow64-wine.sh mount DIR...     mount what the root needs, and DIR... at the same paths inside it
#   wow64-wine.sh run CMD...       run CMD inside the root, in the caller's folder
#   wow64-wine.sh unmount          unmount everything under the root (do this before deleting it)
exec "$(dirname "${BASH_SOURCE[0]}")/foreign-wine.sh" wow64 "$@"
