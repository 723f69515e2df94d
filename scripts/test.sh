#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds all six presets and runs
#   native       the portable core's tests
#   native-asan  the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   win32        the core tests cross-built for i686, the COM servers and hosts, under 32-bit
#                Wine in the i386 root of scripts/i386-wine.sh
#   win64        the same for x86_64, under 64-bit Wine (after win32: its x64 package holds the
#                win32 tree's x86 servers, and its package test runs in the WoW64 runtime)
#   winarm64     the same for aarch64 (clang 14 + libc++ of scripts/mingw-arm64.sh), under arm64
#                Wine in the arm64 root of scripts/arm64-wine.sh
#   fuzz         the libFuzzer targets of fuzz/, 30 s each, all at once (clang, ASan + UBSan)
#   wow64        not a preset: the x64 and x86 servers side by side in one win64 prefix of the
#                WoW64 runtime (scripts/wow64-wine.sh), used by 64-bit and 32-bit hosts
#                (tests/wow64/wow64_test.sh); needs win64 and win32 built
#   release      not a preset: scripts/release.sh signed with a throw-away key, and its checks
#                (tests/release/release_test.sh); needs win64, win32 and winarm64 built
#   test.sh [GROUP...]   the groups named, in the order given (default: all, in the order above)
# Ends with the time each group took (configure, build and test for a preset).
set -euo pipefail
cd "$(dirname "$0")/.."
groups=(native native-asan win32 win64 winarm64 fuzz wow64 release)
jobs=$(nproc)

# A preset: configure, build, run its tests.
run_preset() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  case $preset in
    win64)
      # A persistent wineserver for this prefix: otherwise every test waits for it to exit.
      export WINEPREFIX="$PWD/build/win64/wineprefix"
      ctest --preset "$preset" -j "$jobs";;
    fuzz)
      # Verbose for each target's executions (or its report); ctest's own notes left out.
      ctest --preset "$preset" -j "$jobs" --verbose |
        grep -vE "^[0-9]+: (Test command|Working Directory|Test timeout)|^(UpdateCTest|Parse|Add|Constructing|Updating|Checking|Test project|Test timeout)";;
    *)
      ctest --preset "$preset" -j "$jobs";;
  esac
}
run_group() {
  case $1 in
    release) bash tests/release/release_test.sh;;
    wow64)
      bash tests/wow64/wow64_test.sh --x64 build/win64/bin --x86 build/win32/bin --work build/wow64 \
        --pristine build/win64/wow64-pristine \
        --msi-x64 "$(ls -t build/win64/Quorvale-*-x64.msi | head -1)" \
        --msi-x86 "$(ls -t build/win32/Quorvale-*-x86.msi | head -1)";;
    *) run_preset "$1";;
  esac
}

selected=("$@")
((${#selected[@]})) || selected=("${groups[@]}")
for group in "${selected[@]}"; do
  [[ " ${groups[*]} " == *" $group "* ]] || { echo "no test group $group (groups: ${groups[*]})" >&2; exit 2; }
done
bash scripts/install-deps.sh
times=()
for group in "${selected[@]}"; do
  echo "=== $group ==="
  started=$SECONDS
  run_group "$group"
  times+=("$group $((SECONDS - started))")
done
(IFS=,; echo "Seconds per group: ${times[*]}" | sed 's/,/, /g')
echo "All tests passed."
