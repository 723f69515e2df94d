#!/usr/bin/env bash
# The kit as a user gets it: installs the build tree into a fresh folder, checks that its
# headers name no build path, builds examples/hello with the kit's CMake package and the
# mingw-w64 toolchain, and runs that program and the kit's VBScript example (from the kit
# folder) under Wine, where the servers are registered.
#
#   kit_test.sh --build DIR --work DIR --toolchain FILE -- WINE-RUNNER...
# Prints one PASS or FAIL line; exit code 0 only on PASS.
set -euo pipefail
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --toolchain) toolchain=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
runner=("$@")
fail() { echo "FAIL kit: $*"; exit 1; }

rm -rf "$work" && mkdir -p "$work"
kit=$work/Quorvale
cmake --install "$build" --prefix "$kit" >"$work/install.log" 2>&1 || fail "install: $(tail -3 "$work/install.log")"
for f in README.md register.cmd unregister.cmd idl/Quorvale15.idl include/Quorvale15.h \
         lib/cmake/Quorvale/QuorvaleConfig.cmake examples/hello/hello.vbs; do
  [ -f "$kit/$f" ] || fail "$f missing"
done
! grep -rl "$build" "$kit/include" "$kit/idl" >/dev/null || fail "a build path in $(grep -rl "$build" "$kit/include" "$kit/idl" | head -1)"

cmake -S "$kit/examples/hello" -B "$work/hello" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQuorvale_DIR="$kit/lib/cmake/Quorvale" \
      >"$work/configure.log" 2>&1 || fail "configure: $(tail -5 "$work/configure.log")"
cmake --build "$work/hello" >"$work/build.log" 2>&1 || fail "build: $(tail -5 "$work/build.log")"

out=$("${runner[@]}" "$work/hello/hello.exe" 2>&1 | tr -d '\r') || fail "hello.exe: $out"
[ "$out" = "AP demand items of company 7: 1" ] || fail "hello.exe printed: $out"

out=$(cd "$kit" && "${runner[@]}" cscript //nologo 'examples\hello\hello.vbs' 2>&1 | tr -d '\r')
expected=$'AP demand items of company 7: 1\nK1/X: demand 10, forecast 2.5'
[ "$out" = "$expected" ] || fail "hello.vbs printed: $out"
echo "PASS kit: installed, C++ example built with the CMake package and run, VBScript example run"
