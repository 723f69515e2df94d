#!/usr/bin/env bash
# Upgrade: an older package of the same product (ProductVersion one step lower, DLLs with other
# bytes), then the newer package, in a fresh 64-bit Wine prefix. The newer one must replace the
# DLLs with its own (the x64 ones and the x86 ones it holds too), remove the older product (its uninstall entry gone), and leave nothing of
# either behind once it is uninstalled itself.
#
#   upgrade_test.sh --new NEW.msi --tree BUILD-TREE --work DIR --names "ID ID ..."
# BUILD-TREE: a win64-kind tree whose installer/ holds the package source (Quorvale.wxs, the
# registry rows, make_msi.args) and the payload of its own package (unsigned DLLs), which
# becomes the older package. Prints one PASS or FAIL line; exit code 0 only on PASS.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
while (($#)); do
  case "$1" in
    --new) new=$(realpath "$2"); shift 2 ;;
    --tree) tree=$(realpath "$2"); shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --names) read -r -a names <<<"$2"; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
fail() { echo "FAIL upgrade: $*"; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
run() { "$wine" "$@" </dev/null; }
settle() { wineserver -w; }
product_code() { msiinfo export "$1" Property | awk -F'\t' '$1 == "ProductCode" {print $2}' | tr -d '\r'; }
installed() { settle; grep -qiF "\\\\Uninstall\\\\$1]" "$prefix/system.reg"; }

# The older package: the same source with a lower ProductVersion, over the tree's own payload.
installer=$tree/installer
version=$(sed -n 's/.*<Product [^>]*Version="\([0-9.]*\)".*/\1/p' "$installer/Quorvale.wxs")
IFS=. read -r major minor patch <<<"$version"
older="$major.$((minor - 1)).9"
sed "s/\(<Product [^>]*Version=\"\)$version\"/\1$older\"/" "$installer/Quorvale.wxs" >"$installer/Quorvale-older.wxs"
cp -r "$installer/payload" "$work/old-payload"
mapfile -t msi_args <"$installer/make_msi.args"
old=$work/older.msi
python3 "$root/installer/make_msi.py" --wxs "$installer/Quorvale-older.wxs" --include "$installer" \
        --payload "$work/old-payload" --out "$old" --arch x64 --epoch "${SOURCE_DATE_EPOCH:-0}" \
        "${msi_args[@]}" >/dev/null || fail "building the older package"
rm -f "$installer/Quorvale-older.wxs"
old_code=$(product_code "$old")
new_code=$(product_code "$new")
[ "$old_code" != "$new_code" ] || fail "both packages have product code $old_code"
msiextract -C "$work/new-files" "$new" >/dev/null || fail "msiextract $new"

run wineboot -i >/dev/null 2>&1 || true
settle
folder="$prefix/drive_c/Program Files/Quorvale"
run msiexec /i "$(winpath "$old")" /qn >/dev/null 2>&1 || fail "installing the older package exited $?"
installed "$old_code" || fail "the older package is not installed"
cmp -s "$folder/bin/x64/Quorvale15.dll" "$work/old-payload/Quorvale15.dll" || fail "the older package's DLL is not installed"

run msiexec /i "$(winpath "$new")" /qn >/dev/null 2>&1 || fail "installing the newer package exited $?"
installed "$new_code" || fail "the newer package is not installed"
! installed "$old_code" || fail "the older product is still installed next to the newer one"
# The x64 servers, and the x86 ones the package holds too (in Program Files (x86)).
folder86="$prefix/drive_c/Program Files (x86)/Quorvale"
for f in bin/x64/Quorvale1{4,5}.{dll,tlb} bin/x86/Quorvale1{4,5}.{dll,tlb}; do
  new_file=$(find "$work/new-files" -path "*/$f" -print -quit)
  installed_file=$folder/$f
  [[ $f != bin/x86/* ]] || installed_file=$folder86/$f
  [ -n "$new_file" ] && cmp -s "$installed_file" "$new_file" || fail "$f is not the newer package's"
done
count=$(find "$folder" "$folder86" -type f | wc -l)
expected=$(find "$work/new-files" -type f | wc -l)
[ "$count" = "$expected" ] || fail "$count files installed after the upgrade, the package has $expected"

run msiexec /x "$(winpath "$new")" /qn >/dev/null 2>&1 || fail "uninstalling exited $?"
! installed "$new_code" || fail "the newer product is still installed"
settle
left=$(python3 "$root/installer/registry_snapshot.py" "$prefix" "${names[@]}")
[ -z "$left" ] || fail "registry left after uninstalling: $(head -3 <<<"$left")"
for dir in "$folder" "$folder86"; do
  [ ! -e "$dir" ] || [ -z "$(find "$dir" -type f)" ] || fail "files left: $(find "$dir" -type f | head -3)"
done
rm -rf "$work"
echo "PASS upgrade: $older -> $version replaced the DLLs and removed the older product; nothing left after uninstalling"
