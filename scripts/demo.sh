#!/usr/bin/env bash
# The main job, on a fresh Debian 12 machine:
#   1. installs the packages that are missing (apt-get), then starts setting up the 32-bit and
#      ARM64 Wine runtimes and the ARM64 toolchain in the background (scripts/install-deps.sh
#      --background: scripts/i386-wine.sh, arm64-wine.sh, mingw-arm64.sh; 20 to 40 minutes the
#      first time, seconds afterwards);
#   2. for each architecture in turn, x64 first, which needs nothing of the background:
#      builds both servers, Quorvale14.dll and Quorvale15.dll, and the C++ sample host (x86_64:
#      build/win64, i686: build/win32, ARM64: build/winarm64, once the ARM64 toolchain is
#      ready);
#   3. waits for its Wine runtime if it is still being set up, then registers both builds with
#      regsvr32 in a private Wine prefix of its build tree: the x64 DLLs under 64-bit Wine, the
#      x86 DLLs under 32-bit Wine, the ARM64 DLLs under arm64 Wine;
#   4. runs the VBScript and the C++ sample host on examples/data, checks what they print and
#      write against examples/data/expected_results.txt (the same expected results for both),
#      and shows both builds side by side;
#   5. with win64 and win32 run, waits for the WoW64 runtime (scripts/wow64-wine.sh), registers
#      the x64 and x86 DLLs side by side in a win64 prefix of it and shows both builds side by
#      side from a 64-bit and a 32-bit script host;
#   6. says where the demand and forecast files are.
# So the x64 results come within minutes of the packages, while the rest is still being set up.
# Harmless to run twice; the output folders are written afresh. QUORVALE_BUILD_DIR moves the
# build trees (default: build/, the presets' folders); QUORVALE_DEMO_ARCHS picks the
# architectures (default "win64 win32 winarm64").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
builds=${QUORVALE_BUILD_DIR:-$root/build}
read -r -a archs <<<"${QUORVALE_DEMO_ARCHS:-win64 win32 winarm64}"

# Per architecture (preset): its name in the output, its Wine runner (cmake/), the parts of
# scripts/install-deps.sh its build and its run wait for, and what runs its Wine's programs
# (for stopping the prefix's wineserver at the end).
declare -A arch_name=([win64]=x64 [win32]=x86 [winarm64]=arm64)
declare -A runner=([win64]=wine-run.sh [win32]=wine-run32.sh [winarm64]=wine-run-arm64.sh)
declare -A build_needs=([winarm64]=arm64-toolchain)
declare -A run_needs=([win32]=i386-wine [winarm64]=arm64-wine)
declare -A wine_enter=([win32]="scripts/i386-wine.sh run" [winarm64]="scripts/arm64-wine.sh run")
for preset in "${archs[@]}"; do
  [ -n "${arch_name[$preset]:-}" ] || { echo "no demo for $preset (presets: ${!arch_name[*]})" >&2; exit 2; }
done

started=$SECONDS
bash scripts/install-deps.sh --background
# Waits for parts of the set-up (none: nothing to wait for).
needs() { [ -z "$*" ] || bash scripts/install-deps.sh --wait "$@"; }

# Linux paths as Wine shows them to Windows programs: /a/b -> Z:\a\b
winpath() { local p="Z:$1"; printf '%s' "${p//\//\\}"; }
data=$root/examples/data
failed=()
verdict() {  # <what> <exit status>: one PASS or FAIL line per host
  if [ "$2" -eq 0 ]; then
    echo "PASS: $1"
  else
    echo "FAIL: $1"
    failed+=("$1")
  fi
}

for preset in "${archs[@]}"; do
  arch=${arch_name[$preset]}
  build=$builds/$preset
  prefix=$build/wineprefix
  out=$build/demo-output
  wine_run=("$root/cmake/${runner[$preset]}" "--prefix=$prefix")

  needs ${build_needs[$preset]:-}
  echo "=== Building $preset ==="
  cmake --preset "$preset" -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target Quorvale14 Quorvale15 quorvale_sample_host
  needs ${run_needs[$preset]:-}

  echo "=== $arch: registering both builds in $prefix ==="
  # The first Windows program of a prefix starts Wine's services, which keep its standard
  # handles open: start them with none, so a pipe reading this script's output is not held open.
  for b in 14 15; do
    if ! "${wine_run[@]}" regsvr32 /s "$(winpath "$build/bin/Quorvale$b.dll")" </dev/null >/dev/null 2>&1; then
      echo "regsvr32 failed for $build/bin/Quorvale$b.dll" >&2
      exit 1
    fi
    echo "registered $build/bin/Quorvale$b.dll"
  done

  mkdir -p "$out"
  run_host() {  # <name> <tag in expected_results.txt> <command...>
    local name=$1 tag=$2 status=0
    shift 2
    echo "=== $arch: $name sample host ==="
    cmake -DEXPECTED="$data/expected_results.txt" -DHOST="$tag" \
          -DOUTPUT_DIR="$out/$name" -DLOG="$out/$name.log" \
          -P "$root/examples/cmake/check_host_output.cmake" -- "$@" 2>&1 || status=$?
    verdict "$arch $name sample host (output and file bytes as expected)" "$status"
  }
  run_host vbscript vbs "${wine_run[@]}" cscript //nologo "$(winpath "$root/examples/vbscript/sample_host.vbs")" \
           "$(winpath "$data/requirements.tsv")" "$(winpath "$out/vbscript")"
  run_host cpp cpp "${wine_run[@]}" "$build/examples/sample_host.exe" \
           "$(winpath "$data/requirements.tsv")" "$(winpath "$out/cpp")"

  echo "=== $arch: both builds side by side ==="
  both=$("${wine_run[@]}" cscript //nologo "$(winpath "$root/examples/vbscript/both_builds.vbs")" </dev/null 2>&1 | tr -d '\r') || true
  echo "$both"
  status=0
  grep -q "Quorvale14 -462239202, Quorvale15 -462239202" <<<"$both" || status=1
  verdict "$arch both builds side by side" "$status"

  # The runner started the prefix's wineserver persistent; the demo is done with it.
  WINEPREFIX=$prefix ${wine_enter[$preset]:-} wineserver -k 2>/dev/null || true
  echo "=== $arch done, $((SECONDS - started)) s after the start ==="
done

# 64-bit Windows with a 32-bit host: the x64 and x86 servers registered side by side in one
# win64 prefix of the WoW64 runtime (scripts/wow64-wine.sh), each with its own regsvr32, and
# both builds used from a 64-bit and from a 32-bit script host.
if [[ " ${archs[*]} " == *" win64 "* && " ${archs[*]} " == *" win32 "* ]]; then
  needs wow64-wine
  prefix=$builds/wow64/wineprefix
  wine_run=("$root/cmake/wine-run-wow64.sh" "--prefix=$prefix")
  echo "=== WoW64: x64 and x86 registered side by side in $prefix ==="
  for b in 14 15; do
    "${wine_run[@]}" regsvr32 /s "$(winpath "$builds/win64/bin/Quorvale$b.dll")" </dev/null >/dev/null 2>&1 &&
      "${wine_run[@]}" 'C:\windows\syswow64\regsvr32.exe' /s "$(winpath "$builds/win32/bin/Quorvale$b.dll")" \
        </dev/null >/dev/null 2>&1 || { echo "regsvr32 failed for Quorvale$b.dll in $prefix" >&2; exit 1; }
  done
  for host in 'C:\windows\system32\cscript.exe' 'C:\windows\syswow64\cscript.exe'; do
    bits=64
    [[ "$host" != *syswow64* ]] || bits=32
    echo "=== WoW64: both builds side by side, $bits-bit host ==="
    both=$("${wine_run[@]}" "$host" //nologo "$(winpath "$root/examples/vbscript/both_builds.vbs")" </dev/null 2>&1 | tr -d '\r') || true
    echo "$both"
    status=0
    grep -q "Quorvale14 -462239202, Quorvale15 -462239202" <<<"$both" || status=1
    verdict "WoW64 both builds side by side, $bits-bit host" "$status"
  done
  WINEPREFIX=$prefix scripts/wow64-wine.sh run wineserver -k 2>/dev/null || true
fi

echo
echo "Built, registered, ran and checked ${archs[*]} in $((SECONDS - started)) s."
for preset in "${archs[@]}"; do
  echo "$preset: demand and forecast files in $builds/$preset/demo-output/{vbscript,cpp}" \
       "(the same bytes from every host), host logs beside them."
done
if ((${#failed[@]})); then
  echo "DEMO FAILED: ${failed[*]}"
  exit 1
fi
echo "DEMO PASSED: ${archs[*]}, both sample hosts and both builds side by side."
