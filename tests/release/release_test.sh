#!/usr/bin/env bash
# The release, made and checked as a customer would receive it:
#   1. a throw-away test PKI (CA, code-signing certificate, PKCS#12 with a password file) and a
#      local time-stamp authority, made here with openssl; nothing of it is kept;
#   2. scripts/release.sh, signed with that key and time-stamped, into dist/;
#   3. signatures: every DLL (in the kit) and every MSI verifies against the test CA with
#      osslsigncode, nothing else does, and tampered copies and unsigned files fail; Wine's
#      WinVerifyTrust gives S_OK / TRUST_E_NOSIGNATURE / TRUST_E_BAD_DIGEST (the x64 trust_host
#      judges the ARM64 DLLs too: the verdict reads the file, whatever processor it is for);
#   4. versions: each MSI's File table carries each DLL's own version resource, language 1033;
#      the packages' ProductVersion is the kit's version, their platform their architecture's;
#   5. the signed packages install, register (equal to regsvr32 of the signed kit DLLs), drive
#      both builds and uninstall (installer/msi_test.sh: x64, with the x86 servers it holds, in
#      the WoW64 runtime, x86 under 32-bit Wine, arm64 under arm64 Wine); an older
#      package is upgraded by the newer one: its DLLs replaced, its product gone, nothing left
#      after uninstalling;
#   6. registration-free use of the kit under 64-bit, 32-bit and arm64 Wine in fresh prefixes
#      (tests/release/regfree_host.cpp): application manifest, plug-in activation context,
#      and a control run without manifests that must fail;
#   7. reproducibility: the win64, win32 and winarm64 presets' trees (another source path,
#      another build path, built at another time) packed by release.sh --trees give the same
#      DLLs, type libraries, kit ZIP and packages.
# Needs the win64, win32 and winarm64 presets built (for regfree_host.exe, trust_host.exe and
# step 7).
#   release_test.sh [--work DIR] [--reuse]
# --reuse: check the release and test PKI an earlier run left (dist/, DIR/pki) instead of
# making them again (when working on the checks).
# Prints PASS/FAIL lines; exit code 0 only when all pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$root/build/release-test
reuse=false
while (($#)); do
  case "$1" in
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --reuse) reuse=true; shift ;;
    *) echo "usage: $0 [--work DIR] [--reuse]" >&2; exit 2 ;;
  esac
done
win64=$root/build/win64
win32=$root/build/win32
winarm64=$root/build/winarm64
archs=(x64 x86 arm64)
# Per architecture: the preset tree, and the objdump that reads its PE files (GNU objdump reads
# no ARM64 PE file).
declare -A preset=([x64]=$win64 [x86]=$win32 [arm64]=$winarm64)
declare -A objdump=([x64]=x86_64-w64-mingw32-objdump [x86]=i686-w64-mingw32-objdump [arm64]=llvm-objdump-14)
osslsigncode=${QUORVALE_OSSLSIGNCODE:-osslsigncode}
failed=0
pass() { echo "PASS release: $*"; }
fail() { echo "FAIL release: $*"; failed=1; }
die() { echo "FAIL release: $*"; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

if $reuse; then
  find "$work" -mindepth 1 -maxdepth 1 ! -name pki -exec rm -rf {} +
else
  rm -rf "$work"
fi
mkdir -p "$work"
# The presets' trees were configured with a commit's time (cmake/Reproducible.cmake): the
# release takes the same, so the two builds can be compared even if a commit came since.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(cat "$win64/source-date-epoch" 2>/dev/null || git -C "$root" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

# --- 1. Test PKI and time-stamp authority ------------------------------------------------------
pki=$work/pki
$reuse || (
  mkdir -p "$pki"
  cd "$pki"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Quorvale Test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
  for leaf in sign:codeSigning tsa:timeStamping; do
    name=${leaf%%:*}
    openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=Quorvale Test $name"
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,%s\n' \
      "${leaf#*:}" >"$name.ext"
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
      -out "$name.pem" -days 2 -extfile "$name.ext"
  done
  openssl rand -hex 16 >password.txt
  openssl pkcs12 -export -in sign.pem -inkey sign.key -certfile ca.pem -out sign.p12 -passout file:password.txt
) >"$work/pki.log" 2>&1 || die "making the test PKI: $(tail -5 "$work/pki.log")"
tsa_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$root/tests/release/local_tsa.py" --port "$tsa_port" --cert "$pki/tsa.pem" --key "$pki/tsa.key" \
        --ca "$pki/ca.pem" --work "$pki/tsa" >"$work/tsa.log" 2>&1 &
tsa_pid=$!
trap 'kill $tsa_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$tsa_port" 2>/dev/null && break
  sleep 0.2
done

# --- 2. The release -------------------------------------------------------------------------
sign_env=(QUORVALE_SIGN_PKCS12="$pki/sign.p12" QUORVALE_SIGN_PASSWORD_FILE="$pki/password.txt")
if ! $reuse; then
  env "${sign_env[@]}" QUORVALE_SIGN_TIMESTAMP_URL="http://127.0.0.1:$tsa_port/" \
      bash "$root/scripts/release.sh" >"$work/release.log" 2>&1 ||
    die "scripts/release.sh: $(tail -20 "$work/release.log")"
  grep -q "^release: signed" "$work/release.log" || die "the release says it is unsigned"
fi
for t in "$win64" "$win32" "$winarm64"; do
  [ -f "$t/tests/release/regfree_host.exe" ] || die "$t is not built (cmake --build --preset win64 / win32 / winarm64)"
  [ "$(cat "$t/source-date-epoch" 2>/dev/null)" = "$SOURCE_DATE_EPOCH" ] ||
    die "$t was configured for another commit time: configure and build it again (cmake --preset ...)"
done
dist=$root/dist
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/release/x64/CMakeCache.txt")
kitzip=$dist/Quorvale-$version-windows.zip
for f in "$kitzip" "$dist/Quorvale-$version-x64.msi" "$dist/Quorvale-$version-x86.msi" \
         "$dist/Quorvale-$version-arm64.msi" "$dist/Quorvale-$version-debug-symbols.zip" \
         "$dist/notices/sbom.spdx.json" "$dist/SHA256SUMS"; do
  [ -s "$f" ] || die "$f missing"
done
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match dist/"
python3 - "$kitzip" "$work/kit" <<'EOF'
import sys, zipfile
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
EOF
kit=$work/kit/Quorvale-$version
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["spdxVersion"]=="SPDX-2.3" and len(d["packages"])>3' \
  "$kit/notices/sbom.spdx.json" || fail "the kit's SPDX document"
for n in GCC-RUNTIME-LIBRARY-EXCEPTION.txt GPL-3.txt mingw-w64-runtime.txt winpthreads.txt llvm-runtime.txt; do
  [ -s "$kit/notices/$n" ] || fail "the kit has no notices/$n"
done
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$kit/notices/GCC-RUNTIME-LIBRARY-EXCEPTION.txt" || fail "no exception text"
grep -q "winpthreads" "$kit/notices/winpthreads.txt" || fail "no winpthreads notice"
# The ARM64 runtime's: each LLVM library's licence with the exceptions, and mingw-w64's own
# notices for programs linked with its runtime, both from the toolchain's sources.
for part in libcxx libcxxabi libunwind compiler-rt; do
  grep -qF "($part/LICENSE.TXT)" "$kit/notices/llvm-runtime.txt" || fail "no $part licence in llvm-runtime.txt"
done
[ "$(grep -c "^---- LLVM Exceptions to the Apache 2.0 License ----" "$kit/notices/llvm-runtime.txt")" = 4 ] ||
  fail "llvm-runtime.txt: not four texts with the LLVM exceptions"
grep -q "MinGW-w64 runtime licensing" "$kit/notices/mingw-w64-runtime.txt" || fail "no mingw-w64 runtime notice of the ARM64 toolchain"
python3 - "$kit/notices/sbom.spdx.json" <<'EOF2' || fail "the kit's SPDX document lacks the ARM64 runtime"
import json, sys
packages = json.load(open(sys.argv[1]))["packages"]
licences = {p["licenseDeclared"] for p in packages}
assert "Apache-2.0 WITH LLVM-exception AND (NCSA OR MIT)" in licences, licences
assert any(p["externalRefs"][0]["referenceLocator"].startswith("pkg:deb/debian/mingw-w64@")
           for p in packages if p.get("externalRefs")), "no mingw-w64 source package"
EOF2
# Each package carries the notices of its own runtime, no more.
for arch in "${archs[@]}"; do
  files=$(msiinfo export "$dist/Quorvale-$version-$arch.msi" File | awk -F'\t' 'NR > 3 && $3 !~ /Quorvale/ {print $3}' |
          sed 's/.*|//' | LC_ALL=C sort | paste -sd' ')
  if [ "$arch" = arm64 ]; then want="llvm-runtime.txt mingw-w64-runtime.txt sbom.spdx.json"
  else want="GCC-RUNTIME-LIBRARY-EXCEPTION.txt GPL-3.txt mingw-w64-runtime.txt sbom.spdx.json winpthreads.txt"; fi
  [ "$files" = "$want" ] || fail "$arch package notices: $files"
done
pass "dist/ complete, checksums match, notices (GCC and LLVM runtimes, mingw-w64) and SPDX document in the kit and packages"

# Stripped, linked to debug files that hold the symbols.
python3 - "$dist/Quorvale-$version-debug-symbols.zip" "$work/debug" <<'EOF'
import sys, zipfile
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
EOF
for arch in "${archs[@]}"; do
  for dll in "$kit/bin/$arch"/*.dll; do
    name=$(basename "$dll")
    sections=$("${objdump[$arch]}" -h "$dll")
    ! grep -q "\.debug_info" <<<"$sections" || fail "$arch/$name is not stripped"
    grep -q "\.gnu_debuglink" <<<"$sections" || fail "$arch/$name has no debug link"
    dbg=$work/debug/Quorvale-$version-debug-symbols/bin/$arch/$name.debug
    "${objdump[$arch]}" -h "$dbg" 2>/dev/null | grep -q "\.debug_info" || fail "$arch/$name.debug holds no debug information"
  done
done
# The link leads a symboliser from the stripped ARM64 DLL (LLVM's objcopy made it) to the
# function at an exported address, and without the debug file beside it, to nothing.
symbolize() {
  llvm-symbolizer-14 --obj="$1" "0x$(llvm-nm-14 "$work/debug/Quorvale-$version-debug-symbols/bin/arm64/Quorvale15.dll.debug" |
                                   awk '$3 == "DllGetClassObject" {print $1}')"
}
mkdir -p "$work/symbolize/with" "$work/symbolize/without"
cp "$kit/bin/arm64/Quorvale15.dll" "$work/debug/Quorvale-$version-debug-symbols/bin/arm64/Quorvale15.dll.debug" "$work/symbolize/with/"
cp "$kit/bin/arm64/Quorvale15.dll" "$work/symbolize/without/"
[[ "$(symbolize "$work/symbolize/with/Quorvale15.dll")" == *class_table.cpp:* ]] ||
  fail "arm64: the debug link does not lead to DllGetClassObject's source line"
[[ "$(symbolize "$work/symbolize/without/Quorvale15.dll")" != *class_table.cpp* ]] ||
  fail "arm64: the stripped DLL resolves source lines without its debug file"
pass "DLLs stripped, each linked to a debug file with its symbols (ARM64: followed to a source line)"

# --- 3. Signatures -------------------------------------------------------------------------
verify() { "$osslsigncode" verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" -in "$1" >"$work/verify.log" 2>&1; }
signed=("$kit"/bin/*/*.dll "$dist"/*.msi)
for f in "${signed[@]}"; do
  verify "$f" || fail "$(basename "$f") does not verify: $(tail -3 "$work/verify.log")"
  grep -q "Timestamp" "$work/verify.log" || fail "$(basename "$f") carries no time stamp"
done
for f in "$kit"/bin/*/*.tlb "$kitzip"; do
  ! verify "$f" || fail "$(basename "$f") verifies, but nothing signs it"
done
mkdir -p "$work/tampered"
cp "$kit/bin/x64/Quorvale15.dll" "$work/tampered/Quorvale15.dll"
# One byte of code changed (0x1000 bytes into the file: the first section).
printf '\xCC' | dd of="$work/tampered/Quorvale15.dll" bs=1 seek=$((0x1000)) conv=notrunc status=none
cp "$kit/bin/arm64/Quorvale15.dll" "$work/tampered/Quorvale15-arm64.dll"
printf '\xCC' | dd of="$work/tampered/Quorvale15-arm64.dll" bs=1 seek=$((0x1000)) conv=notrunc status=none
cp "$dist/Quorvale-$version-x64.msi" "$work/tampered/package.msi"
msibuild "$work/tampered/package.msi" -q "UPDATE Property SET Value = 'Someone else' WHERE Property = 'Manufacturer'"
unsigned=("$win64/installer/payload/Quorvale15.dll" "$win64/Quorvale-$version-x64.msi"
          "$winarm64/installer/payload/Quorvale15.dll" "$winarm64/Quorvale-$version-arm64.msi")
for f in "$work/tampered/Quorvale15.dll" "$work/tampered/Quorvale15-arm64.dll" "$work/tampered/package.msi" "${unsigned[@]}"; do
  ! verify "$f" || fail "$f verifies"
done
# The x64 package's x86 servers are the kit's, signed.
msiextract -C "$work/x64-msi-files" "$dist/Quorvale-$version-x64.msi" >/dev/null || fail "msiextract the x64 package"
for b in 14 15; do
  f=$(find "$work/x64-msi-files" -ipath "*/x86/Quorvale$b.dll" | head -1)
  [ -n "$f" ] && cmp -s "$f" "$kit/bin/x86/Quorvale$b.dll" || fail "the x64 package's x86 Quorvale$b.dll is not the kit's (${f:-missing})"
done
pass "${#signed[@]} DLLs and packages verify against the test CA, time-stamped; tampered and unsigned files do not"

# Wine's WinVerifyTrust (which checks digests, not the chain).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
trust_prefix=$work/trust-prefix
out=$("$root/cmake/wine-run.sh" --prefix="$trust_prefix" "$win64/tests/release/trust_host.exe" \
      "$(winpath "$kit/bin/x64/Quorvale15.dll")" "$(winpath "$kit/bin/x86/Quorvale14.dll")" \
      "$(winpath "$kit/bin/arm64/Quorvale15.dll")" "$(winpath "${unsigned[0]}")" "$(winpath "${unsigned[2]}")" \
      "$(winpath "$work/tampered/Quorvale15.dll")" "$(winpath "$work/tampered/Quorvale15-arm64.dll")" 2>&1 | tr -d '\r')
codes=$(awk '{print $1}' <<<"$out" | paste -sd' ')
[ "$codes" = "0x00000000 0x00000000 0x00000000 0x800B0100 0x800B0100 0x80096010 0x80096010" ] ||
  fail "WinVerifyTrust: $out"
wineserver_kill() { WINEPREFIX=$1 wineserver -k 2>/dev/null || true; }
wineserver_kill "$trust_prefix"
[ "$failed" = 1 ] || pass "WinVerifyTrust (x64, ARM64 and x86 DLLs): signed S_OK, unsigned 0x800B0100, tampered 0x80096010"

# --- 4. Versions ---------------------------------------------------------------------------
file_version() {  # the DLL's VS_FIXEDFILEINFO file version
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
ms, ls = struct.unpack_from("<II", data, at + 8)
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
EOF
}
declare -A platform=([x64]=x64 [x86]=Intel [arm64]=Arm64)
for arch in "${archs[@]}"; do
  msi=$dist/Quorvale-$version-$arch.msi
  template=$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')
  [ "$template" = "${platform[$arch]};1033" ] || fail "$arch package: Template $template"
  table=$(msiinfo export "$msi" File)
  files=("$arch:Quorvale14.dll" "$arch:Quorvale15.dll")
  # The x64 package's x86 servers.
  [ "$arch" != x64 ] || files+=(x86:Quorvale14_x86.dll x86:Quorvale15_x86.dll)
  for entry in "${files[@]}"; do
    id=${entry#*:}
    row=$(awk -F'\t' -v f="$id" '$1 == f {print $5 " " $6}' <<<"$table")
    expected="$(file_version "$kit/bin/${entry%%:*}/${id/_x86/}") 1033"
    [ "$row" = "$expected" ] || fail "$arch package: File table has '$row' for $id, the DLL says '$expected'"
  done
  pv=$(msiinfo export "$msi" Property | awk -F'\t' '$1 == "ProductVersion" {print $2}' | tr -d '\r')
  [ "$pv" = "$version" ] || fail "$arch package: ProductVersion $pv, kit $version"
done
[[ "$(file_version "$kit/bin/x64/Quorvale15.dll")" == "$version".* ]] || fail "Quorvale15's version does not start with $version"
pass "File table versions equal the DLLs' version resources (language 1033), ProductVersion $version, platforms x64, Intel, Arm64"

# --- 5. Signed packages install; upgrade --------------------------------------------------
names=$(sed -n 's/^set(QV1[45]_[A-Za-z_]* *\([0-9A-F-]*\))/\1/p' "$root/src/server/identifiers.cmake" | paste -sd' ')
names="$names Quorvale14. Quorvale15."
for arch in "${archs[@]}"; do
  x86_args=()
  [ "$arch" != x64 ] || x86_args=(--bin-x86 "$kit/bin/x86" --pristine "$win64/wow64-pristine")
  out=$(bash "$root/installer/msi_test.sh" --msi "$dist/Quorvale-$version-$arch.msi" --arch $arch \
        --prefix "$work/msi-$arch-prefix" --bin "$kit/bin/$arch" "${x86_args[@]}" --names "$names" \
        --host "$root/examples/vbscript/both_builds.vbs" --kit "$kit" 2>&1 | tail -1 || true)
  [[ "$out" == PASS* ]] && pass "signed $arch package: $out" || fail "signed $arch package: $out"
done
out=$(bash "$root/tests/release/upgrade_test.sh" --new "$dist/Quorvale-$version-x64.msi" \
      --tree "$root/build/release/x64" \
      --work "$work/upgrade" --names "$names" 2>&1 | tail -1 || true)
[[ "$out" == PASS* ]] && pass "$out" || fail "upgrade: $out"

# --- 6. Registration-free use -----------------------------------------------------------------
declare -A sxs_arch=([x64]=amd64 [x86]=x86 [arm64]=arm64)
for arch in "${archs[@]}"; do
  sxs=${sxs_arch[$arch]}
  # Wine would accept a manifest of the other architecture: check each one says its own.
  for m in "$kit/bin/$arch"/*.sxs.manifest "$kit/examples/regfree/$arch/host.exe.manifest"; do
    n=$(grep -o 'processorArchitecture="[^"]*"' "$m" | sort -u)
    [ "$n" = "processorArchitecture=\"$sxs\"" ] || fail "$m: $n"
  done
done
# The DLLs as shipped (stripped, signed): exports, imports and exactly their own resources.
for arch in "${archs[@]}"; do
  reader=${objdump[$arch]}
  [ "$arch" != arm64 ] || reader=llvm-readobj-14   # what check_dll.py reads ARM64 DLLs with
  for b in 14 15; do
    python3 "$root/tools/check_dll.py" --objdump "$reader" --dll "$kit/bin/$arch/Quorvale$b.dll" \
            --name "Quorvale$b" >"$work/check_dll.log" 2>&1 || fail "$arch/Quorvale$b.dll: $(cat "$work/check_dll.log")"
  done
done
declare -A runners=([x64]=wine-run.sh [x86]=wine-run32.sh [arm64]=wine-run-arm64.sh)
for arch in "${archs[@]}"; do
  tree=${preset[$arch]} runner=("$root/cmake/${runners[$arch]}")
  rf=$work/regfree-$arch
  prefix=$rf/prefix
  mkdir -p "$rf/app" "$rf/plugin" "$rf/control" "$rf/out"
  cp "$tree/tests/release/regfree_host.exe" "$rf/app/"
  cp "$tree/tests/release/regfree_host.exe" "$rf/plugin/"
  cp "$tree/tests/release/regfree_host.exe" "$kit/bin/$arch"/*.dll "$rf/control/"
  cp "$kit/bin/$arch"/*.dll "$kit/bin/$arch"/*.sxs.manifest "$rf/app/"
  cp "$kit/examples/regfree/$arch/host.exe.manifest" "$rf/app/regfree_host.exe.manifest"
  run() { (cd "$rf" && "${runner[@]}" --prefix="$prefix" "$@" 2>&1 | tr -d '\r'); }
  # Marshaling makes Wine register the type library and interfaces: removed between runs, so
  # each run starts where nothing is registered (which the host checks first).
  unregister_marshaling() {
    local id
    {
      printf 'REGEDIT4\r\n'
      for id in $(sed -n 's/^set(QV1[45]_\(LIBID\|IID_[A-Za-z]*\) *\([0-9A-F-]*\))/\2/p' "$root/src/server/identifiers.cmake"); do
        printf '[-HKEY_CLASSES_ROOT\\TypeLib\\{%s}]\r\n[-HKEY_CLASSES_ROOT\\Interface\\{%s}]\r\n' "$id" "$id"
      done
    } >"$rf/unregister.reg"
    run regedit /s "$(winpath "$rf/unregister.reg")" >/dev/null
  }
  out=$(run "$rf/control/regfree_host.exe" control "$(winpath "$rf/out")")
  [ "$out" = "PASS control" ] && pass "$arch: without manifests the servers are not found" ||
    fail "$arch control run (must not find the servers): $out"
  out=$(run "$rf/plugin/regfree_host.exe" plugin "$(winpath "$rf/out")" \
        "$(winpath "$kit/bin/$arch/Quorvale14.sxs.manifest")" "$(winpath "$kit/bin/$arch/Quorvale15.sxs.manifest")")
  [ "$out" = "PASS plugin" ] && pass "$arch: plug-in activation contexts, REGDB_E_CLASSNOTREG after deactivating" ||
    fail "$arch plug-in run: $out"
  unregister_marshaling
  out=$(run "$rf/app/regfree_host.exe" app "$(winpath "$rf/out")")
  [ "$out" = "PASS app" ] && pass "$arch: application manifest, both builds early and late bound, ProgID, export, MTA proxy call" ||
    fail "$arch application-manifest run: $out"
  [ -s "$rf/out/Quorvale15/dem0.txt" ] || fail "$arch: no exported file"
  case $arch in
    x64) wineserver_kill "$prefix" ;;
    x86) WINEPREFIX=$prefix bash "$root/scripts/i386-wine.sh" run /usr/lib/wine/wineserver32 -k 2>/dev/null || true ;;
    arm64) WINEPREFIX=$prefix bash "$root/scripts/arm64-wine.sh" run /usr/lib/wine/wineserver64 -k 2>/dev/null || true ;;
  esac
done

# --- 7. Reproducibility ---------------------------------------------------------------------
# Two builds of this commit: the release's (a clean copy of the source in build/release/src,
# built in build/release/<arch>) and the presets' (source at the checkout, built in build/win64,
# build/win32 and build/winarm64, at another time). Each packed by release.sh --trees, signed with
# the test key and no time stamp (a time stamp is new each time): the same bytes.
for build in release presets; do
  trees=""
  for arch in "${archs[@]}"; do
    if [ $build = release ]; then trees+=",$arch=$root/build/release/$arch"; else trees+=",$arch=${preset[$arch]}"; fi
  done
  trees=${trees#,}
  env "${sign_env[@]}" bash "$root/scripts/release.sh" --trees "$trees" --dist "$work/repro-$build" \
      --work "$work/repro-$build-work" >"$work/repro-$build.log" 2>&1 ||
    die "release.sh --trees $trees: $(tail -20 "$work/repro-$build.log")"
  python3 - "$work/repro-$build/Quorvale-$version-windows.zip" "$work/repro-$build-kit" <<'EOF2'
import sys, zipfile
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
EOF2
done
same=0
differ=()
for f in bin/{x64,x86,arm64}/Quorvale1{4,5}.{dll,tlb}; do
  if cmp -s "$work/repro-release-kit/Quorvale-$version/$f" "$work/repro-presets-kit/Quorvale-$version/$f"; then
    same=$((same + 1))
  else
    differ+=("$f")
  fi
done
for f in "Quorvale-$version-windows.zip" "Quorvale-$version-x64.msi" "Quorvale-$version-x86.msi" \
         "Quorvale-$version-arm64.msi" "Quorvale-$version-debug-symbols.zip"; do
  cmp -s "$work/repro-release/$f" "$work/repro-presets/$f" || differ+=("$f")
done
# The released type libraries are the same files (they are not signed).
for f in bin/x64/Quorvale15.tlb bin/x86/Quorvale14.tlb bin/arm64/Quorvale15.tlb; do
  cmp -s "$kit/$f" "$work/repro-presets-kit/Quorvale-$version/$f" || differ+=("released $f")
done
if ((${#differ[@]})); then
  fail "not reproducible: ${differ[*]}"
else
  pass "reproducible: $same DLLs and type libraries, the kit ZIP, the debug-symbol ZIP and the three packages identical from two builds at different paths and times"
fi

if [ "$failed" = 0 ]; then
  echo "PASS release: all checks"
  exit 0
fi
exit 1
