#!/usr/bin/env bash
# The ARM64 Windows runtime used to run the aarch64 servers and their tests: Debian's arm64 Wine
# (64-bit, whose own DLLs are aarch64 ELF and which loads aarch64 PE programs and DLLs) inside an
# arm64 Debian root (in /var/cache/quorvale-arm64), through qemu user mode on an x86_64 machine.
# See foreign-wine.sh for the details.
#
#   arm64-wine.sh install         set everything up (idempotent; a second run costs seconds)
#   arm64-wine.sh mount DIR...    mount what the root needs, and DIR... at the same paths inside it
#   arm64-wine.sh run CMD...      run CMD inside the root, in the caller's folder
#   arm64-wine.sh unmount         unmount everything under the root (do this before deleting it)
exec "$(dirname "${BASH_SOURCE[0]}")/foreign-wine.sh" arm64 "$@"
