#!/usr/bin/env bash
# The release: builds every architecture from a clean copy of the source and writes dist/:
#   Quorvale-<version>-windows.zip        the kit (bin/<arch>/ with the DLLs, type libraries and
#                                         assembly manifests, headers, IDL, CMake package,
#                                         examples, docs, notices/)
#   Quorvale-<version>-<arch>.msi         one Windows Installer package per architecture; the
#                                         x64 one holds the x86 servers too (for 32-bit programs
#                                         on 64-bit Windows), the x86 one is for 32-bit Windows
#   Quorvale-<version>-debug-symbols.zip  bin/<arch>/<dll>.debug for every shipped DLL
#   notices/                              licence notices and the SPDX document (also in the
#                                         kit and the packages)
#   SHA256SUMS                            of all the above
# Every shipped DLL is stripped and linked to its debug file (.gnu_debuglink). Two releases
# of one commit give the same bytes (see README.md, "Releases").
# Architectures: x64 and x86 (mingw-w64 gcc), arm64 (clang 14 + libc++ of
# scripts/mingw-arm64.sh, QUORVALE_ARM64_TOOLCHAIN; built here if missing).
#
# Signing (Authenticode, SHA-256, osslsigncode >= 2.5) when the environment names a key:
#   QUORVALE_SIGN_PKCS12 (a PKCS#12 file) and QUORVALE_SIGN_PASSWORD_FILE, or
#   QUORVALE_SIGN_PKCS11_MODULE and QUORVALE_SIGN_KEY_ID (a hardware token; the certificate is
#   QUORVALE_SIGN_CERTS, a file, or the token's object QUORVALE_SIGN_PKCS11_CERT, by default
#   the key's id; QUORVALE_SIGN_PASSWORD_FILE holds the PIN if the token wants one);
#   QUORVALE_SIGN_TIMESTAMP_URL: an RFC 3161 time-stamp server (optional).
# The DLLs are signed after stripping and before they go into the kit and the packages; then
# the packages. Without a key the release is unsigned and says so.
#
#   scripts/release.sh [--dist DIR] [--work DIR]
#   scripts/release.sh --trees x64=DIR,x86=DIR,arm64=DIR [--dist DIR] [--work DIR]
#       packages already built trees instead of building (the reproducibility test packs the
#       win64/win32/winarm64 presets' trees this way and compares); the architectures named
#       (x64 needs x86: its package takes the x86 servers of the same release)
# Environment: QUORVALE_JOBS (parallel build jobs, default: all cores), SOURCE_DATE_EPOCH
# (default: the commit's time), QUORVALE_OSSLSIGNCODE (default: osslsigncode).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The architectures (kit folder bin/<name>, make_msi.py's --arch): toolchain file, target
# triple, the objcopy that reads their PE files (GNU objcopy reads no ARM64 PE file; LLVM's
# does the same steps), and what tools/notices.py is told of their runtime (the ARM64
# toolchain's folder, where it keeps its sources' licence files).
archs=(x64 x86 arm64)
arm64_toolchain=${QUORVALE_ARM64_TOOLCHAIN:-/var/cache/quorvale-arm64/toolchain}
declare -A toolchain=([x64]=cmake/toolchain-mingw64.cmake [x86]=cmake/toolchain-mingw32.cmake
                      [arm64]=cmake/toolchain-mingw-arm64.cmake)
declare -A triple=([x64]=x86_64-w64-mingw32 [x86]=i686-w64-mingw32 [arm64]=aarch64-w64-mingw32)
declare -A objcopy=([x64]=x86_64-w64-mingw32-objcopy [x86]=i686-w64-mingw32-objcopy [arm64]=llvm-objcopy-14)
declare -A runtime=([x64]=x86_64-w64-mingw32 [x86]=i686-w64-mingw32
                    [arm64]=aarch64-w64-mingw32=$arm64_toolchain)

dist=$root/dist
work=$root/build/release
trees=""
while (($#)); do
  case "$1" in
    --dist) dist=$(realpath -m "$2"); shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --trees) trees=$2; shift 2 ;;
    *) echo "usage: $0 [--dist DIR] [--work DIR] [--trees ARCH=DIR,...]" >&2; exit 2 ;;
  esac
done
jobs=${QUORVALE_JOBS:-$(nproc)}
osslsigncode=${QUORVALE_OSSLSIGNCODE:-osslsigncode}
say() { echo "release: $*"; }

# --trees: the architectures named, in the order above.
if [ -n "$trees" ]; then
  declare -A named=()
  IFS=, read -r -a pairs <<<"$trees"
  for pair in "${pairs[@]}"; do
    [ -n "${triple[${pair%%=*}]:-}" ] || { echo "unknown architecture in --trees: $pair" >&2; exit 2; }
    named[${pair%%=*}]=1
  done
  all=("${archs[@]}")
  archs=()
  for arch in "${all[@]}"; do [ -z "${named[$arch]:-}" ] || archs+=("$arch"); done
  [ -z "${named[x64]:-}" ] || [ -n "${named[x86]:-}" ] ||
    { echo "--trees: the x64 package holds the x86 servers, so x64 needs x86" >&2; exit 2; }
fi

bash "$root/scripts/install-deps.sh" --packages-only
if [[ " ${archs[*]} " == *" arm64 "* ]]; then
  QUORVALE_ARM64_TOOLCHAIN=$arm64_toolchain bash "$root/scripts/mingw-arm64.sh" install
fi

# --- Signing key ------------------------------------------------------------------------------
sign_args=()
if [ -n "${QUORVALE_SIGN_PKCS12:-}" ]; then
  [ -n "${QUORVALE_SIGN_PASSWORD_FILE:-}" ] || { echo "QUORVALE_SIGN_PKCS12 needs QUORVALE_SIGN_PASSWORD_FILE" >&2; exit 2; }
  sign_args=(-pkcs12 "$QUORVALE_SIGN_PKCS12" -readpass "$QUORVALE_SIGN_PASSWORD_FILE")
elif [ -n "${QUORVALE_SIGN_PKCS11_MODULE:-}" ]; then
  [ -n "${QUORVALE_SIGN_KEY_ID:-}" ] || { echo "QUORVALE_SIGN_PKCS11_MODULE needs QUORVALE_SIGN_KEY_ID" >&2; exit 2; }
  sign_args=(-pkcs11module "$QUORVALE_SIGN_PKCS11_MODULE" -key "$QUORVALE_SIGN_KEY_ID")
  if [ -n "${QUORVALE_SIGN_CERTS:-}" ]; then
    sign_args+=(-certs "$QUORVALE_SIGN_CERTS")
  else
    sign_args+=(-pkcs11cert "${QUORVALE_SIGN_PKCS11_CERT:-$QUORVALE_SIGN_KEY_ID}")
  fi
  [ -z "${QUORVALE_SIGN_PASSWORD_FILE:-}" ] || sign_args+=(-readpass "$QUORVALE_SIGN_PASSWORD_FILE")
fi
if ((${#sign_args[@]})) && [ -n "${QUORVALE_SIGN_TIMESTAMP_URL:-}" ]; then
  sign_args+=(-ts "$QUORVALE_SIGN_TIMESTAMP_URL")
fi

# --- Clean source ---------------------------------------------------------------------------
rm -rf "$work"
mkdir -p "$work"
if [ -z "$trees" ]; then
  src=$work/src
  mkdir -p "$src"
  if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    # The tracked files as they are in the working tree (a stash commit, nothing changed).
    snapshot=$(GIT_AUTHOR_NAME=release GIT_AUTHOR_EMAIL=release@localhost GIT_COMMITTER_NAME=release \
               GIT_COMMITTER_EMAIL=release@localhost git -C "$root" stash create)
    git -C "$root" archive --format=tar "${snapshot:-HEAD}" | tar -x -C "$src"
    [ -z "$snapshot" ] || say "note: the working tree has uncommitted changes; they are in this release"
    : "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct)}"
  else
    tar -C "$root" --exclude=./build --exclude=./dist -cf - . | tar -x -C "$src"
    : "${SOURCE_DATE_EPOCH:=$(stat -c %Y "$root/CMakeLists.txt")}"
  fi
else
  src=$root
  # The time the trees were built for (cmake/Reproducible.cmake records it).
  first_tree=${trees%%,*}
  first_tree=${first_tree#*=}
  : "${SOURCE_DATE_EPOCH:=$(cat "$first_tree/source-date-epoch" 2>/dev/null ||
                           git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}"
fi
export SOURCE_DATE_EPOCH
epoch=$SOURCE_DATE_EPOCH

# --- Build ----------------------------------------------------------------------------------
declare -A tree=()
if [ -n "$trees" ]; then
  IFS=, read -r -a pairs <<<"$trees"
  for pair in "${pairs[@]}"; do tree[${pair%%=*}]=$(realpath "${pair#*=}"); done
else
  # x86 before x64, whose package takes the x86 tree's servers (the x64 tree's own package, and
  # its package source, which the one built below comes from).
  for arch in x86 x64 arm64; do
    tree[$arch]=$work/$arch
    say "building $arch"
    # Compiled, not taken from a compiler cache: what ships comes from the compiler itself (and
    # the release test compares it with the presets' trees, which may come from the cache).
    cmake -S "$src" -B "${tree[$arch]}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_TOOLCHAIN_FILE="$src/${toolchain[$arch]}" -DBUILD_TESTING=OFF \
          -DQUORVALE_BENCHMARKS=OFF -DQUORVALE_PACKAGE_OTHER_TREE= -DQUORVALE_CCACHE=OFF \
          -DQUORVALE_MSI_X86_TREE="$work/x86" >"$work/configure-$arch.log"
    cmake --build "${tree[$arch]}" -j "$jobs" >"$work/build-$arch.log" ||
      { tail -30 "$work/build-$arch.log"; exit 1; }
  done
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${tree[${archs[0]}]}/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in ${tree[${archs[0]}]}" >&2; exit 1; }

# --- Kit: install, strip, keep debug information apart, sign ---------------------------------
kit=$work/stage/kit
debug=$work/stage/debug
for arch in "${archs[@]}"; do
  cmake --install "${tree[$arch]}" --prefix "$kit" >"$work/install-$arch.log"
  mkdir -p "$debug/bin/$arch"
  for dll in "$kit/bin/$arch"/*.dll; do
    name=$(basename "$dll")
    oc=${objcopy[$arch]}
    "$oc" --only-keep-debug "$dll" "$debug/bin/$arch/$name.debug"
    "$oc" --strip-all "$dll"
    # GNU objcopy stamps the DLL anew, with SOURCE_DATE_EPOCH (exported above); LLVM's keeps
    # the linker's stamp. The link names the debug file by its name alone (and its CRC): a
    # debugger finds it beside the DLL or in its debug folder.
    (cd "$debug/bin/$arch" && "$oc" --add-gnu-debuglink="$name.debug" "$dll")
  done
done

sign() {
  local file=$1
  "$osslsigncode" sign "${sign_args[@]}" -h sha256 -n "Quorvale COM servers" -time "$epoch" \
    -in "$file" -out "$file.signed" >"$work/sign.log" 2>&1 || { cat "$work/sign.log" >&2; exit 1; }
  mv "$file.signed" "$file"
}
if ((${#sign_args[@]})); then
  for arch in "${archs[@]}"; do
    for dll in "$kit/bin/$arch"/*.dll; do sign "$dll"; done
  done
fi

triples=()
for arch in "${archs[@]}"; do triples+=(--triple "${runtime[$arch]}"); done
python3 "$root/tools/notices.py" "${triples[@]}" --output "$kit/notices" \
        --product-version "$version" --epoch "$epoch"

rm -rf "$dist"
mkdir -p "$dist"
python3 "$root/tools/make_zip.py" --root "$kit" --prefix "Quorvale-$version" --epoch "$epoch" \
        --out "$dist/Quorvale-$version-windows.zip"
python3 "$root/tools/make_zip.py" --root "$debug" --prefix "Quorvale-$version-debug-symbols" \
        --epoch "$epoch" --out "$dist/Quorvale-$version-debug-symbols.zip"
cp -r "$kit/notices" "$dist/notices"

# --- Installer packages: the kit's (signed) DLLs, then signed themselves ----------------------
for arch in "${archs[@]}"; do
  installer=${tree[$arch]}/installer
  payload=$work/stage/payload-$arch
  mkdir -p "$payload/notices"
  cp "$kit/bin/$arch"/*.dll "$kit/bin/$arch"/*.tlb "$payload/"
  notices=(--triple "${runtime[$arch]}")
  if [ "$arch" = x64 ]; then
    # The x86 servers of this release, signed as the kit's are, and their runtime's notices.
    mkdir -p "$payload/x86"
    cp "$kit/bin/x86"/*.dll "$kit/bin/x86"/*.tlb "$payload/x86/"
    notices+=(--triple "${runtime[x86]}")
  fi
  python3 "$root/tools/notices.py" "${notices[@]}" --output "$payload/notices" \
          --product-version "$version" --epoch "$epoch"
  mapfile -t msi_args <"$installer/make_msi.args"
  msi=$dist/Quorvale-$version-$arch.msi
  python3 "$root/installer/make_msi.py" --wxs "$installer/Quorvale.wxs" --include "$installer" \
          --payload "$payload" --out "$msi" --arch "$arch" --epoch "$epoch" "${msi_args[@]}" >/dev/null
  if ((${#sign_args[@]})); then sign "$msi"; fi
done

(cd "$dist" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
if ((${#sign_args[@]})); then
  say "signed the DLLs and packages with $(basename "${QUORVALE_SIGN_PKCS12:-$QUORVALE_SIGN_PKCS11_MODULE}")"
else
  say "unsigned: no signing key given (QUORVALE_SIGN_PKCS12 or QUORVALE_SIGN_PKCS11_MODULE)"
fi
(cd "$dist" && find . -maxdepth 1 -type f -printf '%P %s\n' | LC_ALL=C sort | sed 's/^/release: /')
