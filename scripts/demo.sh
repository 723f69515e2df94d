#!/usr/bin/env bash
# The main job, on a fresh Debian 12 machine:
#   1. installs what is missing (apt-get);
#   2. builds both servers, Quorvale14.dll and Quorvale15.dll, for x86_64 (build/win64) and for
#      i686 (build/win32, built only: these machines have no 32-bit user mode), plus the C++
#      sample host;
#   3. registers both x86_64 servers with regsvr32 in a private Wine prefix under build/win64;
#   4. runs the VBScript and the C++ sample host on examples/data, checks what they print and
#      write against examples/data/expected_results.txt, and shows both builds side by side;
#   5. says where the demand and forecast files are.
# Harmless to run twice; the output folders are written afresh. QUORVALE_BUILD_DIR moves the
# build trees (default: build/, the presets' folders).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
builds=${QUORVALE_BUILD_DIR:-$root/build}

bash scripts/install-deps.sh

for preset in win64 win32; do
  echo "=== Building $preset ==="
  cmake --preset "$preset" -B "$builds/$preset" >/dev/null
  cmake --build "$builds/$preset" -j "$(nproc)" --target Quorvale14 Quorvale15 quorvale_sample_host
done

build=$builds/win64
prefix=$build/wineprefix
out=$build/demo-output
started=$SECONDS

# Linux paths as Wine shows them to Windows programs: /a/b -> Z:\a\b
winpath() { local p="Z:$1"; printf '%s' "${p//\//\\}"; }
wine_run=("$root/cmake/wine-run.sh" "--prefix=$prefix")

echo "=== Registering both builds in $prefix ==="
# The first Windows program of a prefix starts Wine's services, which keep its standard handles
# open: start them with none, so a pipe reading this script's output is not held open.
for b in 14 15; do
  if ! "${wine_run[@]}" regsvr32 /s "$(winpath "$build/bin/Quorvale$b.dll")" </dev/null >/dev/null 2>&1; then
    echo "regsvr32 failed for Quorvale$b.dll" >&2
    exit 1
  fi
  echo "registered $build/bin/Quorvale$b.dll"
done

mkdir -p "$out"
data=$root/examples/data
run_host() {  # <name> <tag in expected_results.txt> <command...>
  local name=$1 tag=$2
  shift 2
  echo "=== $name sample host ==="
  cmake -DEXPECTED="$data/expected_results.txt" -DHOST="$tag" \
        -DOUTPUT_DIR="$out/$name" -DLOG="$out/$name.log" \
        -P "$root/examples/cmake/check_host_output.cmake" -- "$@" 2>&1
}
run_host vbscript vbs "${wine_run[@]}" cscript //nologo "$(winpath "$root/examples/vbscript/sample_host.vbs")" \
         "$(winpath "$data/requirements.tsv")" "$(winpath "$out/vbscript")"
run_host cpp cpp "${wine_run[@]}" "$build/examples/sample_host.exe" \
         "$(winpath "$data/requirements.tsv")" "$(winpath "$out/cpp")"

echo "=== Both builds side by side ==="
"${wine_run[@]}" cscript //nologo "$(winpath "$root/examples/vbscript/both_builds.vbs")" </dev/null

# The prefix's wineserver was started persistent by cmake/wine-run.sh; the demo is done with it.
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true

echo
echo "Registered, ran and checked in $((SECONDS - started)) s."
echo "Demand and forecast files: $out/vbscript and $out/cpp (the same bytes from both hosts)."
echo "Host logs: $out/vbscript.log, $out/cpp.log. 32-bit DLLs: $builds/win32/bin."
