#!/usr/bin/env bash
# Installs a Quorvale MSI silently in a Wine prefix of its own (the COM suite's registration
# is left alone), checks it, uninstalls it and checks that nothing of ours is left.
#
#   msi_test.sh --msi FILE --arch x64|x86|arm64 --prefix DIR --bin DIR --names "ID ID ..."
#               [--host VBS --kit DIR]
#
# x64, arm64: the registry after installing must equal, key for key and value for value, what
#      regsvr32 of the same DLLs in the same folder writes (through the kit's register.cmd
#      from DIR, whose unregister.cmd must then leave nothing); the --host script drives both
#      builds in between. x64 runs under 64-bit Wine, arm64 under arm64 Wine (the arm64 root of
#      scripts/arm64-wine.sh). x86: 64-bit Wine's msiexec installs the x86 package; its keys
#      must land in the 32-bit view, except the TypeLib key that both views share.
# --names: identifiers and ProgID stems whose keys are ours (see registry_snapshot.py).
# Prints one PASS or FAIL line; exit code 0 only on PASS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host=""
while (($#)); do
  case "$1" in
    --msi) msi=$2; shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --names) read -r -a names <<<"$2"; shift 2 ;;
    --host) host=$2; shift 2 ;;
    --kit) kit=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

fail() { echo "FAIL msi $arch: $*"; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# The registry reaches system.reg when the prefix's server ends.
if [ "$arch" = arm64 ]; then
  # Wine and its server inside the arm64 root, which sees the folders used here at their paths.
  foreign=(bash "$here/../scripts/arm64-wine.sh")
  "${foreign[@]}" mount "$(dirname "$prefix")" "$(dirname "$msi")" "$bin" ${kit:+"$kit"} \
    ${host:+"$(dirname "$host")"}
  run() { "${foreign[@]}" run /usr/lib/wine/wine64 "$@" </dev/null; }
  settle() { "${foreign[@]}" run /usr/lib/wine/wineserver64 -w; }
else
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  run() { "$wine" "$@" </dev/null; }
  settle() { wineserver -w; }
fi
snapshot() { settle; python3 "$here/registry_snapshot.py" "$prefix" "${names[@]}"; }

# A fresh prefix each run: a run that stopped half-way leaves nothing behind for the next.
rm -rf "$prefix"
mkdir -p "$prefix"
run wineboot -i >/dev/null 2>&1 || true
settle

case "$arch" in
  x64) folder="$prefix/drive_c/Program Files/Quorvale/bin/x64" ;;
  x86) folder="$prefix/drive_c/Program Files (x86)/Quorvale/bin/x86" ;;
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
for dll in Quorvale14.dll Quorvale15.dll Quorvale14.tlb Quorvale15.tlb; do
  [ -f "$folder/$dll" ] || fail "$dll not installed in $folder"
done
keys=$(grep -vc ' | ' "$work/installed.txt" || true)
values=$(grep -c ' | ' "$work/installed.txt" || true)

if [ "$arch" != x86 ]; then
  if [ -n "$host" ]; then
    out=$(run cscript //nologo "$(winpath "$host")" 2>&1 | tr -d '\r')
    echo "$out" | grep -q "^Quorvale15: GetNrOfAPDemandItems(7) = " && \
      echo "$out" | grep -q "^Quorvale14: GetNrOfAPItems(7) = " || fail "host script: $out"
  fi
else
  # TypeLib is one key for both views (as on Windows), told apart by its win32/win64 subkey.
  grep -v '^32 ' "$work/installed.txt" | grep -v '^64 typelib\\' >"$work/view64.txt" || true
  [ ! -s "$work/view64.txt" ] || fail "keys in the 64-bit view: $(head -3 "$work/view64.txt")"
  grep -q '^32 clsid\\' "$work/installed.txt" || fail "no class keys in the 32-bit view"
  grep -q '\\0\\win32 | ' "$work/installed.txt" || fail "no win32 type library entry"
fi

run msiexec /x "$(winpath "$msi")" /qn >/dev/null 2>&1 || fail "msiexec /x exited $?"
snapshot >"$work/removed.txt"
[ ! -s "$work/removed.txt" ] || fail "left after uninstall: $(head -3 "$work/removed.txt")"
[ ! -e "$folder" ] || [ -z "$(ls -A "$folder")" ] || fail "files left in $folder"

if [ "$arch" != x86 ]; then
  # The same DLLs in the same folder, registered the classic way: by the kit's register.cmd
  # (regsvr32 of each DLL), which sits in the kit's root as the installer's folder does.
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
  run cmd /c "${register[@]}" >/dev/null 2>&1 || fail "register.cmd exited $?"
  snapshot >"$work/regsvr32.txt"
  diff -u "$work/regsvr32.txt" "$work/installed.txt" >"$work/diff.txt" ||
    fail "registry differs from regsvr32's: $(head -20 "$work/diff.txt")"
  register[-1]=${register[-1]/register/unregister}
  run cmd /c "${register[@]}" >/dev/null 2>&1 || fail "unregister.cmd exited $?"
  snapshot >"$work/unregistered.txt"
  [ ! -s "$work/unregistered.txt" ] || fail "left by unregister.cmd: $(head -3 "$work/unregistered.txt")"
fi

rm -rf "$prefix" "$work"
echo "PASS msi $arch: $keys keys and $values values installed, equal to regsvr32's where it runs, none left"
