#!/usr/bin/env bash
# The 32-bit Windows runtime used to run the i686 servers and their tests: Debian's 32-bit Wine
# inside an i386 Debian root (in /var/cache/quorvale-i386), through qemu user mode where the
# kernel has no 32-bit user mode. See foreign-wine.sh for the details.
#
#   i386-wine.sh install          set everything up (idempotent; a second run costs seconds)
#   i386-wine.sh mount DIR...     mount what the root needs, and DIR... at the same paths inside it
#   i386-wine.sh run CMD...       run CMD inside the root, in the caller's folder
#   i386-wine.sh unmount          unmount everything under the root (do this before deleting it)
exec "$(dirname "${BASH_SOURCE[0]}")/foreign-wine.sh" i386 "$@"
