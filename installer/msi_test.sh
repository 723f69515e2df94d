#!/usr/bin/env bash
# Installs a Quorvale MSI silently in a Wine prefix of its own (the COM suite's registration
# is left alone), checks it, uninstalls it and checks that nothing of ours is left.
#
#   msi_test.sh --msi FILE --arch x64|x86|arm64 --prefix DIR --bin DIR --names "ID ID ..."
#               [--bin-x86 DIR] [--pristine DIR] [--host VBS --kit DIR]
#
# The registry after installing must equal, key for key and value for value and in both
# registry views, what regsvr32 of the same DLLs in the same folders writes (the kit's
# register.cmd from DIR for the package's own architecture, whose unregister.cmd must then leave
# nothing); the --host script drives both builds in between.
#   x64    in a win64 prefix of the WoW64 runtime (scripts/wow64-wine.sh), as on 64-bit Windows:
#          the package holds the x86 servers too (--bin-x86: the x86 DLLs), installed into
#          Program Files (x86); regsvr32 of those (the 32-bit one) comes before register.cmd's
#          of the x64 ones, and the --host script runs in a 64-bit and a 32-bit cscript.
#          --pristine: a folder for a fresh win64 prefix made once and copied for each run
#          (making one takes half a minute)
#   x86    under 32-bit Wine in the i386 root (scripts/i386-wine.sh), as on 32-bit Windows (the
#          package refuses 64-bit Windows; the WoW64 test checks that); with
#          QUORVALE_WIN32_RUNTIME=wow64, as the win32 preset's runner, in a 32-bit-only prefix of
#          the WoW64 root
#   arm64  under arm64 Wine in the arm64 root (scripts/arm64-wine.sh)
# --names: identifiers and ProgID stems whose keys are ours (see registry_snapshot.py).
# Prints one PASS or FAIL line; exit code 0 only on PASS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../cmake/wine-pristine-prefix.sh"
host=""
bin86=""
folder86=""
pristine=""
while (($#)); do
  case "$1" in
    --msi) msi=$(realpath "$2"); shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --prefix) prefix=$(realpath -m "$2"); shift 2 ;;
    --bin) bin=$(realpath "$2"); shift 2 ;;
    --bin-x86) bin86=$(realpath "$2"); shift 2 ;;
    --pristine) pristine=$(realpath -m "$2"); shift 2 ;;
    --names) read -r -a names <<<"$2"; shift 2 ;;
    --host) host=$(realpath "$2"); shift 2 ;;
    --kit) kit=$(realpath "$2"); shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

fail() { echo "FAIL msi $arch: $*"; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
[ "$arch" != x64 ] || [ -n "$bin86" ] || fail "the x64 package holds the x86 servers: --bin-x86 is needed"

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# Wine and its server inside the runtime's root, which sees the folders used here at their paths.
case "$arch" in
  x64) runtime=wow64 loader=/usr/lib/wine/wine64 server=/usr/lib/wine/wineserver64; export WINEARCH=win64 ;;
  x86) runtime=i386 loader=/usr/lib/wine/wine server=/usr/lib/wine/wineserver32; export WINEARCH=win32
       # As the win32 preset's runner: a 32-bit-only prefix of the WoW64 root, if asked for.
       if [ "${QUORVALE_WIN32_RUNTIME:-i386}" = wow64 ]; then runtime=wow64 server=/usr/lib/wine/wineserver64; fi ;;
  arm64) runtime=arm64 loader=/usr/lib/wine/wine64 server=/usr/lib/wine/wineserver64 ;;
  *) fail "no such architecture" ;;
esac
foreign=(bash "$here/../scripts/$runtime-wine.sh")
mkdir -p "$(dirname "$prefix")"
"${foreign[@]}" mount "$(dirname "$prefix")" "$(dirname "$(realpath "$msi")")" "$bin" ${bin86:+"$bin86"} \
  ${kit:+"$kit"} ${host:+"$(dirname "$host")"} ${pristine:+"$(dirname "$pristine")"}
run() { (cd "$(dirname "$prefix")" && "${foreign[@]}" run "$loader" "$@" </dev/null); }
# The registry reaches system.reg when the prefix's server ends.
settle() { (cd "$(dirname "$prefix")" && "${foreign[@]}" run "$server" -w); }
snapshot() { settle; python3 "$here/registry_snapshot.py" "$prefix" "${names[@]}"; }

# A fresh prefix each run: a run that stopped half-way leaves nothing behind for the next.
rm -rf "$prefix"
if [ -n "$pristine" ]; then
  clone_pristine_prefix "$pristine" "$prefix"
else
  mkdir -p "$prefix"
  run wineboot -i >/dev/null 2>&1 || true
  settle
fi

# The package's folders: its own architecture's, and the x64 package's x86 one.
case "$arch" in
  x64) folder="$prefix/drive_c/Program Files/Quorvale/bin/x64"
       folder86="$prefix/drive_c/Program Files (x86)/Quorvale/bin/x86" ;;
  x86) folder="$prefix/drive_c/Program Files/Quorvale/bin/x86" ;;
  arm64) folder="$prefix/drive_c/Program Files/Quorvale/bin/arm64" ;;
esac
work="$prefix.work"
rm -rf "$work" && mkdir -p "$work"

run msiexec /i "$(winpath "$msi")" /qn >/dev/null 2>&1 || fail "msiexec /i exited $?"
if [ "$arch" = arm64 ] && [ ! -e "$folder" ]; then
  # arm64 Wine's Windows Installer sets ProgramFiles64Folder only on an x64 processor (Windows
  # sets it on ARM64 too, and a command line cannot set that private property), so the package
  # lands in C:\Quorvale\bin\arm64 there: the checks take that folder.
  folder="$prefix/drive_c/Quorvale/bin/arm64"
fi
snapshot >"$work/installed.txt"
[ -s "$work/installed.txt" ] || fail "installing wrote none of our keys"
for dir in "$folder" ${folder86:+"$folder86"}; do
  for dll in Quorvale14.dll Quorvale15.dll Quorvale14.tlb Quorvale15.tlb; do
    [ -f "$dir/$dll" ] || fail "$dll not installed in $dir"
  done
done
keys=$(grep -vc ' | ' "$work/installed.txt" || true)
values=$(grep -c ' | ' "$work/installed.txt" || true)

if [ -n "$host" ]; then
  cscripts=('C:\windows\system32\cscript.exe')
  [ "$arch" != x64 ] || cscripts+=('C:\windows\syswow64\cscript.exe')
  for cscript in "${cscripts[@]}"; do
    out=$(run "$cscript" //nologo "$(winpath "$host")" 2>&1 | tr -d '\r')
    echo "$out" | grep -q "^Quorvale15: GetNrOfAPDemandItems(7) = " && \
      echo "$out" | grep -q "^Quorvale14: GetNrOfAPItems(7) = " || fail "host script ($cscript): $out"
  done
fi

run msiexec /x "$(winpath "$msi")" /qn >/dev/null 2>&1 || fail "msiexec /x exited $?"
snapshot >"$work/removed.txt"
[ ! -s "$work/removed.txt" ] || fail "left after uninstall: $(head -3 "$work/removed.txt")"
for dir in "$folder" ${folder86:+"$folder86"}; do
  [ ! -e "$dir" ] || [ -z "$(ls -A "$dir")" ] || fail "files left in $dir"
done

# The same DLLs in the same folders, registered the classic way: by the kit's register.cmd
# (regsvr32 of each DLL), which sits in the kit's root as the installer's folder does; before
# it, on x64, the 32-bit regsvr32 of the x86 DLLs in Program Files (x86) (the keys both
# bitnesses share then hold what the x64 registration writes last, as the package's do).
mkdir -p "$folder"
cp "$bin/Quorvale14.dll" "$bin/Quorvale15.dll" "$folder/"
cp "$kit/register.cmd" "$kit/unregister.cmd" "$folder/../../"
installed=$(dirname "$(dirname "$folder")")     # its Quorvale folder, as a Windows path
installed=${installed#"$prefix/drive_c/"}
installed="C:\\${installed//\//\\}"
register=("$installed\\register.cmd")
if [ "$arch" = arm64 ]; then
  # arm64 Wine tells its programs PROCESSOR_ARCHITECTURE=x86; Windows says ARM64, which is
  # what register.cmd registers bin\arm64 on.
  printf '@set PROCESSOR_ARCHITECTURE=ARM64\r\n@call "%s\\%%~1.cmd"\r\n' "$installed" >"$prefix/drive_c/on-arm64.cmd"
  register=('C:\on-arm64.cmd' register)
fi
regsvr86() {
  local b
  for b in Quorvale14 Quorvale15; do
    run 'C:\windows\syswow64\regsvr32.exe' /s "$@" "C:\\Program Files (x86)\\Quorvale\\bin\\x86\\$b.dll" >/dev/null 2>&1 ||
      fail "32-bit regsvr32 $* $b.dll exited $?"
  done
}
if [ -n "$folder86" ]; then
  mkdir -p "$folder86"
  cp "$bin86/Quorvale14.dll" "$bin86/Quorvale15.dll" "$folder86/"
  regsvr86
fi
run cmd /c "${register[@]}" >/dev/null 2>&1 || fail "register.cmd exited $?"
snapshot >"$work/regsvr32.txt"
diff -u "$work/regsvr32.txt" "$work/installed.txt" >"$work/diff.txt" ||
  fail "registry differs from regsvr32's: $(head -20 "$work/diff.txt")"
register[-1]=${register[-1]/register/unregister}
run cmd /c "${register[@]}" >/dev/null 2>&1 || fail "unregister.cmd exited $?"
[ -z "$folder86" ] || regsvr86 /u
snapshot >"$work/unregistered.txt"
[ ! -s "$work/unregistered.txt" ] || fail "left by unregistering: $(head -3 "$work/unregistered.txt")"

rm -rf "$prefix" "$work"
echo "PASS msi $arch: $keys keys and $values values installed, equal to regsvr32's, none left"
