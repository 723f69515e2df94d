#!/usr/bin/env bash
# Both bitnesses on one 64-bit Windows: the x64 and x86 servers of both builds registered side
# by side in one win64 prefix of the WoW64 root (scripts/wow64-wine.sh), used by 64-bit and
# 32-bit hosts, and taken away one bitness at a time.
#
#   wow64_test.sh --x64 DIR --x86 DIR --work DIR [--pristine DIR] [--msi-x64 FILE --msi-x86 FILE]
#     --x64, --x86  the bin folders of the win64 and win32 trees (Quorvale14.dll, Quorvale15.dll)
#     --work        a folder of its own (the prefix, copied afresh for each run)
#     --pristine    where the fresh win64 prefix is made once (default: in --work; the win64
#                   tree's package test makes the same kind, which can be shared)
#     --msi-x64, --msi-x86  the packages: the x64 one (which holds the x86 servers too) installed,
#                   used from both bitnesses and uninstalled; the x86 one refuses to install
#
# Each step runs as one batch file in one Wine session, to keep the Wine starts few:
#   regsvr32   the x64 DLLs with the 64-bit regsvr32, the x86 ones with the 32-bit one; a 64-bit
#              and a 32-bit cscript each reach their own server by ProgID, by class and late
#              bound; unregistering one bitness leaves the other working by ProgID, and the
#              registry holds what the other still needs and nothing of the one removed
#   kit64, kit32  the kit's register.cmd and unregister.cmd from a 64-bit and a 32-bit prompt
#   msi        the packages (with --msi-x64 and --msi-x86): the x86 package is for 32-bit
#              Windows and refuses this one, whose 64-bit and 32-bit msiexec both say 1603 and
#              install nothing; an older x86 package (one without that condition) installed
#              before the x64 one goes when the x64 one comes; the x64 one serves both
#              bitnesses and leaves nothing
# After every step nothing of ours is left in either registry view.
# Prints one PASS or FAIL line; exit code 0 only on PASS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$(dirname "$here")")
. "$root/cmake/wine-pristine-prefix.sh"
msi=""
pristine=""
while (($#)); do
  case "$1" in
    --x64) x64=$(realpath "$2"); shift 2 ;;
    --x86) x86=$(realpath "$2"); shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --pristine) pristine=$(realpath -m "$2"); shift 2 ;;
    --msi-x64) msi=$(realpath "$2"); shift 2 ;;
    --msi-x86) msi86=$(realpath "$2"); shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
started=$SECONDS
fail() { echo "FAIL wow64: $*"; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Our identifiers and ProgID stems, for the registry snapshots.
mapfile -t ids < <(grep -oE '[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}' "$root/src/server/identifiers.cmake")
names=("${ids[@]}" Quorvale14. Quorvale15.)
clsid14=$(sed -n 's/^set(QV14_CLSID_VexFunctions *\([^)]*\))/\1/p' "$root/src/server/identifiers.cmake")
clsid15=$(sed -n 's/^set(QV15_CLSID_VexFunctions *\([^)]*\))/\1/p' "$root/src/server/identifiers.cmake")

wow64=(bash "$root/scripts/wow64-wine.sh")
: "${pristine:=$work/pristine}"
mkdir -p "$work" "$(dirname "$pristine")"
"${wow64[@]}" mount "$work" "$(dirname "$pristine")" "$x64" "$x86" "$here" \
  ${msi:+"$(dirname "$msi")" "$(dirname "$msi86")"}
prefix=$work/prefix
export WINEPREFIX=$prefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
run() { (cd "$work" && "${wow64[@]}" run /usr/lib/wine/wine64 "$@" </dev/null); }
# The registry reaches system.reg when the prefix's server ends.
settle() { (cd "$work" && "${wow64[@]}" run /usr/lib/wine/wineserver64 -w); }
snapshot() { settle; python3 "$root/installer/registry_snapshot.py" "$prefix" "${names[@]}"; }

rm -rf "$work"/*.out
clone_pristine_prefix "$pristine" "$prefix"

# A step: the batch file's lines after the common head, run by the 64-bit cmd; its output
# (the probes' lines) in $work/<step>.out.
# In the batch: %R64% and %R32% are the 64-bit and 32-bit regsvr32; "call :probe STEP" runs
# the probe in a 64-bit and a 32-bit cscript, tagged STEP:64 and STEP:32.
step() {
  local name=$1 body=$2
  {
    printf '@echo off\r\nset "R64=%%SystemRoot%%\\System32\\regsvr32.exe"\r\n'
    printf 'set "R32=%%SystemRoot%%\\SysWOW64\\regsvr32.exe"\r\n'
    printf 'set "X64=%s"\r\nset "X86=%s"\r\n' "$(winpath "$x64")" "$(winpath "$x86")"
    printf '%s\r\n' "${body//$'\n'/$'\r\n'}"
    printf 'exit /b 0\r\n:probe\r\n'
    printf '%%SystemRoot%%\\System32\\cscript.exe //nologo "%s" %%1:64 %s %s\r\n' "$(winpath "$here/probe.vbs")" "$clsid14" "$clsid15"
    printf '%%SystemRoot%%\\SysWOW64\\cscript.exe //nologo "%s" %%1:32 %s %s\r\n' "$(winpath "$here/probe.vbs")" "$clsid14" "$clsid15"
    printf 'exit /b 0\r\n'
  } >"$work/$name.cmd"
  run cmd /c "$(winpath "$work/$name.cmd")" 2>&1 | tr -d '\r' >"$work/$name.out" || true
}

# expect STEP:BITS works|missing: what the probe of that host said of both builds.
crc=-462239202
expect() {
  local tag=$1 want=$2 b line
  for b in Quorvale14 Quorvale15; do
    line=$(grep -h "^$tag $b " "$work"/*.out || true)
    case $want in
      works) [[ "$line" == "$tag $b progid=0 class=0 crc=$crc" ]] ;;
      missing) [[ "$line" == "$tag $b progid=429 class="* && "$line" != *" class=0 "* ]] ;;
    esac || fail "$tag $b: expected $want, got '$line'"
  done
}
# nothing_left STEP: no key of ours in either view.
nothing_left() {
  snapshot >"$work/$1.left"
  [ ! -s "$work/$1.left" ] || fail "left after $1: $(head -5 "$work/$1.left")"
}

# --- regsvr32 of each bitness, then unregistering one and the other ---------------------------
step regsvr32 "
%R64% /s \"%X64%\\Quorvale14.dll\"
%R64% /s \"%X64%\\Quorvale15.dll\"
%R32% /s \"%X86%\\Quorvale14.dll\"
%R32% /s \"%X86%\\Quorvale15.dll\"
call :probe both
%R64% /s /u \"%X64%\\Quorvale14.dll\"
%R64% /s /u \"%X64%\\Quorvale15.dll\"
call :probe x86only"
expect both:64 works
expect both:32 works
expect x86only:64 missing
expect x86only:32 works
# What the x86 servers still use stays; nothing of the x64 ones is left.
snapshot >"$work/x86only.reg"
for want in '^32 clsid\\{' '^64 quorvale14\.vexfunctions\\clsid | ' '^64 quorvale15\.dorirado\\curver | ' \
            '\\0\\win32 | ' '^64 typelib\\.*\\helpdir | ' '^32 interface\\{'; do
  grep -q "$want" "$work/x86only.reg" || fail "x86 left alone: no line matching $want"
done
for unwanted in '^64 clsid\\{' '\\win64' '^64 interface\\{'; do
  ! grep -q "$unwanted" "$work/x86only.reg" || fail "x86 left alone: $(grep "$unwanted" "$work/x86only.reg" | head -2)"
done

step regsvr32-back "
%R64% /s \"%X64%\\Quorvale14.dll\"
%R64% /s \"%X64%\\Quorvale15.dll\"
%R32% /s /u \"%X86%\\Quorvale14.dll\"
%R32% /s /u \"%X86%\\Quorvale15.dll\"
call :probe x64only
%R64% /s /u \"%X64%\\Quorvale14.dll\"
%R64% /s /u \"%X64%\\Quorvale15.dll\"
call :probe none"
expect x64only:64 works
expect x64only:32 missing
expect none:64 missing
expect none:32 missing
nothing_left regsvr32

# --- the kit's scripts, from a 64-bit and from a 32-bit prompt --------------------------------
kit=$work/kit
rm -rf "$kit" && mkdir -p "$kit/bin/x64" "$kit/bin/x86"
cp "$x64"/Quorvale1[45].dll "$kit/bin/x64/"
cp "$x86"/Quorvale1[45].dll "$kit/bin/x86/"
cp "$root/kit/register.cmd" "$root/kit/unregister.cmd" "$kit/"
for bits in 64 32; do
  prompt='%SystemRoot%\System32\cmd.exe'
  [ "$bits" = 64 ] || prompt='%SystemRoot%\SysWOW64\cmd.exe'
  step kit$bits "
$prompt /c \"$(winpath "$kit")\\register.cmd\" >nul
call :probe kit$bits
$prompt /c \"$(winpath "$kit")\\unregister.cmd\" >nul
call :probe kit${bits}gone"
  expect kit$bits:64 works
  expect kit$bits:32 works
  expect kit${bits}gone:64 missing
  expect kit${bits}gone:32 missing
  nothing_left kit$bits
done

# --- the packages -----------------------------------------------------------------------------
if [ -n "$msi" ]; then
  rm -f "$work/x86-refused.log"
  # An x86 package as older ones were, without the launch condition, installed on 64-bit Windows
  # before the x64 package held the x86 servers: installing the x64 one removes it.
  cp "$msi86" "$work/x86-older.msi"
  msibuild "$work/x86-older.msi" -q "DELETE FROM \`LaunchCondition\` WHERE \`Condition\` = 'Installed OR NOT VersionNT64'"
  # The installer registers each product it holds; its name tells the x86 package's apart.
  x86_registered() { settle; grep -q '"DisplayName"="Quorvale COM servers (x86)"' "$prefix/system.reg"; }
  step msi "
msiexec /i \"$(winpath "$msi86")\" /qn /l* \"$(winpath "$work/x86-refused.log")\"
echo x86-msiexec64 %errorlevel%
%SystemRoot%\\SysWOW64\\msiexec.exe /i \"$(winpath "$msi86")\" /qn
echo x86-msiexec32 %errorlevel%
call :probe refused
msiexec /i \"$(winpath "$work/x86-older.msi")\" /qn
echo x86-older-install %errorlevel%
call :probe older"
  x86_registered || fail "the older x86 package is not registered as installed"
  step msi-x64 "
msiexec /i \"$(winpath "$msi")\" /qn
echo x64-install %errorlevel%
call :probe msi"
  ! x86_registered || fail "the older x86 package is still installed after the x64 one"
  step msi-gone "
msiexec /x \"$(winpath "$msi")\" /qn
echo x64-remove %errorlevel%
call :probe msigone"
  for want in "x86-msiexec64 1603" "x86-msiexec32 1603" "x86-older-install 0" "x64-install 0" "x64-remove 0"; do
    grep -qx "$want" "$work"/msi*.out || fail "msiexec: expected '$want', got: $(grep -hE '^x(86|64)-' "$work"/msi*.out | paste -sd' ')"
  done
  # Refused by its launch condition (the installer's log shows the launch conditions evaluated
  # and nothing done after them; Wine's silent log leaves the message out).
  grep -aq "Action start .*: LaunchConditions\." "$work/x86-refused.log" &&
    ! grep -aq "Action start .*: CostInitialize\." "$work/x86-refused.log" ||
    fail "the x86 package was not refused by its launch condition: $(grep -a "^Action" "$work/x86-refused.log" | tail -3)"
  expect refused:64 missing
  expect refused:32 missing
  expect older:64 missing
  expect older:32 works
  expect msi:64 works
  expect msi:32 works
  expect msigone:64 missing
  expect msigone:32 missing
  nothing_left msi
  for dir in "Program Files/Quorvale" "Program Files (x86)/Quorvale"; do
    [ ! -e "$prefix/drive_c/$dir" ] || [ -z "$(find "$prefix/drive_c/$dir" -type f)" ] ||
      fail "files left in $dir"
  done
fi

rm -rf "$prefix"
echo "PASS wow64: both bitnesses by regsvr32, kit scripts from both prompts${msi:+, the x64 package for both, the x86 one refused}; $((SECONDS - started)) s"
