#!/usr/bin/env bash
# The aarch64 Windows toolchain used to build the ARM64 servers. Debian 12 has no aarch64
# mingw-w64 compiler, so one is put together from Debian's own clang 14, lld 14 and
# llvm-dlltool 14 and built from Debian's own source packages (mingw-w64 and llvm-toolchain-14,
# fetched with `apt-get source` through a private deb-src list for the host's archive):
#   1. mingw-w64 headers
#   2. mingw-w64 CRT for aarch64 (msvcrt.dll by default; import libraries made by llvm-dlltool)
#   3. compiler-rt builtins for aarch64 Windows
#   4. libunwind + libc++abi + libc++, static only, merged into libc++.a; libc++abi keeps its
#      exception globals in a plain thread_local (HAS_THREAD_LOCAL): otherwise it registers a
#      fiber-local destructor that points into a DLL unloaded since, and the process crashes
#      when it exits. That thread_local is emulated (-femulated-tls: TlsAlloc, no destructor,
#      as mingw-w64 gcc does it): native TLS reads the thread block through x18, which arm64
#      Wine's own (ELF) DLLs do not keep, so a throw in a call from its JScript engine faulted
#
#   mingw-arm64.sh install        build everything (idempotent; a second run costs nothing)
#
# Everything lives in one folder, QUORVALE_ARM64_TOOLCHAIN (default
# /var/cache/quorvale-arm64/toolchain):
#   bin/aarch64-w64-mingw32-{clang,clang++,windres,ar,ranlib,dlltool,...}  the tools
#   aarch64-w64-mingw32/{include,lib}   headers, CRT, libc++ (the sysroot's target folder)
#   lib/clang/14/                       clang's own headers (linked) and the builtins
#   share/licenses/                     the licence files of the sources the runtime was built
#                                       from, and those source packages' versions (sources)
# Needs root to write under /var/cache; uses sudo when not run as root.
set -euo pipefail
tc=${QUORVALE_ARM64_TOOLCHAIN:-/var/cache/quorvale-arm64/toolchain}
triple=aarch64-w64-mingw32
llvm_version=14

if [ "$(id -u)" -ne 0 ] && [ ! -w "$(dirname "$tc")" ]; then
  exec sudo --preserve-env=QUORVALE_ARM64_TOOLCHAIN,MIRROR "$0" "$@"
fi

host_mirror() {
  { sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null
    awk '$1 == "deb" { print $2 }' /etc/apt/sources.list 2>/dev/null; } | grep -v security | head -1
}

jobs=${QUORVALE_BUILD_JOBS:-$(nproc)}
# The recipe's version: a toolchain built by an older recipe is built again.
recipe=3

# Runs a build step with its output in the log, shown (its end) only when the step fails.
run() {
  "$@" >>"$log" 2>&1 || { echo "failed: $*" >&2; tail -n 60 "$log" >&2; exit 1; }
}

# The compiler drivers: Debian's clang 14 aimed at aarch64 mingw-w64, with this sysroot,
# compiler-rt for the runtime library, libc++ (which holds libc++abi and libunwind) and lld.
write_wrappers() {
  local llvm_bin=/usr/lib/llvm-$llvm_version/bin b=$tc/bin
  mkdir -p "$b" "$tc/lib/clang/$llvm_version/lib/windows"
  # clang's own headers from the host's clang; the builtins library goes beside them.
  ln -sfn "$("$llvm_bin/clang" -print-resource-dir)/include" "$tc/lib/clang/$llvm_version/include"
  local driver version
  # The clang it runs, by version: a compiler cache that knows compilers by their contents
  # (cmake/CompilerCache.cmake) sees a new clang as a new compiler.
  version="$("$llvm_bin/clang" --version | head -1) ($(dpkg-query -W -f='${Package} ${Version}' clang-$llvm_version 2>/dev/null))"
  for driver in clang clang++; do
    cat >"$b/$triple-$driver" <<EOF
#!/bin/sh
# $version
tc=\$(cd "\$(dirname "\$0")/.." && pwd)
exec $llvm_bin/$driver --target=$triple --sysroot="\$tc" -resource-dir="\$tc/lib/clang/$llvm_version" \\
  -rtlib=compiler-rt --unwindlib=none -stdlib=libc++ -fuse-ld=lld -Qunused-arguments "\$@"
EOF
    chmod +x "$b/$triple-$driver"
  done
  # The names of the mingw-w64 gcc drivers too, for compile lines written for them.
  local alias
  for alias in gcc gcc-posix; do ln -sfn "$triple-clang" "$b/$triple-$alias"; done
  for alias in g++ g++-posix; do ln -sfn "$triple-clang++" "$b/$triple-$alias"; done
  # windres: llvm-windres, preprocessing with the compiler driver (headers of this sysroot).
  # llvm-windres puts the preprocessor's arguments after the input, where -xc would come too
  # late, so the preprocessor is a script of its own that names the language first.
  cat >"$b/$triple-rc-cpp" <<EOF
#!/bin/sh
exec "\$(dirname "\$0")/$triple-clang" -E -xc -DRC_INVOKED "\$@"
EOF
  cat >"$b/$triple-windres" <<EOF
#!/bin/sh
exec $llvm_bin/llvm-windres --target=$triple --preprocessor="\$(dirname "\$0")/$triple-rc-cpp" "\$@"
EOF
  chmod +x "$b/$triple-windres" "$b/$triple-rc-cpp"
  local tool
  for tool in ar ranlib nm objcopy objdump strip dlltool readobj; do
    ln -sfn "$llvm_bin/llvm-$tool" "$b/$triple-$tool"
  done
  ln -sfn "$llvm_bin/ld.lld" "$b/$triple-ld"
}

# Downloads the two source packages (.dsc, orig and debian tarballs) into $1.
download_sources() {
  local src=$1 mirror=${MIRROR:-$(host_mirror)} a=$1/apt
  [ -n "$mirror" ] || { echo "no Debian mirror in the apt sources; set MIRROR" >&2; exit 1; }
  mkdir -p "$a/lists/partial" "$a/cache/archives/partial"
  echo "deb-src $mirror bookworm main" >"$a/sources.list"
  local o=(-o "Dir::Etc::SourceList=$a/sources.list" -o Dir::Etc::SourceParts=/dev/null
           -o "Dir::State::Lists=$a/lists" -o "Dir::Cache=$a/cache" -o Dir::State::status=/dev/null)
  apt-get "${o[@]}" update -qq
  chown _apt "$src" 2>/dev/null || true   # apt downloads as _apt where it can
  (cd "$src" && apt-get "${o[@]}" source --download-only mingw-w64 llvm-toolchain-$llvm_version >/dev/null)
}

# The licence files of what the DLLs link statically (mingw-w64's CRT and headers; libc++,
# libc++abi, libunwind and compiler-rt's builtins), taken out of the source tarballs in $1 into
# $tc/share/licenses/<source package>/<path in the source>, with the source packages' versions
# in $tc/share/licenses/sources (tools/notices.py reads them there). Written into a folder
# beside it and renamed at the end, so an interrupted run leaves nothing half done.
licence_files_mingw=(COPYING COPYING.MinGW-w64-runtime/COPYING.MinGW-w64-runtime.txt
                     COPYING.MinGW-w64/COPYING.MinGW-w64.txt DISCLAIMER DISCLAIMER.PD)
licence_files_llvm=(libcxx/LICENSE.TXT libcxxabi/LICENSE.TXT libunwind/LICENSE.TXT compiler-rt/LICENSE.TXT)
keep_licences() {
  local src=$1 out=$tc/share/licenses dir=$tc/share/licenses.new top f
  rm -rf "$dir"
  mkdir -p "$dir/mingw-w64" "$dir/llvm-toolchain-$llvm_version"
  top=$(tar -tjf "$src"/mingw-w64_*.orig.tar.bz2 | sed -n "1s,/.*,,p")
  tar -xjf "$src"/mingw-w64_*.orig.tar.bz2 -C "$dir/mingw-w64" --strip-components=1 \
    "${licence_files_mingw[@]/#/$top/}"
  tar -xJf "$src"/mingw-w64_*.debian.tar.xz -C "$dir/mingw-w64" debian/copyright
  top=$(basename "$src"/llvm-toolchain-*.orig.tar.xz .orig.tar.xz)
  tar -xJf "$src"/llvm-toolchain-*.orig.tar.xz -C "$dir/llvm-toolchain-$llvm_version" --strip-components=1 \
    "${licence_files_llvm[@]/#/$top/}"
  tar -xJf "$src"/llvm-toolchain-*.debian.tar.xz -C "$dir/llvm-toolchain-$llvm_version" debian/copyright
  for f in "$src"/mingw-w64_*.dsc "$src"/llvm-toolchain-*.dsc; do
    sed -n 's/^Source: *//p; s/^Version: *//p' "$f" | paste -sd' '
  done >"$dir/sources"
  rm -rf "$out"
  mv "$dir" "$out"
}

# For a toolchain built before its licence files were kept: the same source packages again,
# only their licence files taken out. The archive may have moved on since the build: when the
# sources' upstream versions are not the ones the toolchain's headers carry, the toolchain is
# built again from them (which keeps their licence files).
licences_only() {
  local work=$tc.licences
  rm -rf "$work"
  mkdir -p "$work"
  echo "[arm64 toolchain] licence files of its sources"
  download_sources "$work"
  local mingw llvm have_mingw have_llvm
  mingw=$(sed -n 's/^Version: *\([^-]*\).*/\1/p' "$work"/mingw-w64_*.dsc)
  llvm=$(sed -n 's/^Version: *\([0-9]*:\)\{0,1\}\([0-9]*\)\..*/\2/p' "$work"/llvm-toolchain-*.dsc)
  have_mingw=$(awk '/define __MINGW64_VERSION_(MAJOR|MINOR|BUGFIX)/ {print $3}' \
               "$tc/$triple/include/_mingw_mac.h" | paste -sd.)
  have_llvm=$(awk '/define _LIBCPP_VERSION/ {print int($3 / 1000)}' "$tc/$triple/include/c++/v1/__config")
  if [ "$mingw" = "$have_mingw" ] && [ "$llvm" = "$have_llvm" ]; then
    keep_licences "$work"
  else
    echo "[arm64 toolchain] built from mingw-w64 $have_mingw and LLVM $have_llvm, the archive has $mingw and $llvm: building it again"
    build_all
  fi
  rm -rf "$work"
}

fetch_sources() {
  local src=$1
  download_sources "$src"
  keep_licences "$src"
  tar -xjf "$src"/mingw-w64_*.orig.tar.bz2 -C "$src"
  mv "$src"/mingw-w64-v* "$src/mingw-w64"
  # Only the runtimes and the build files they use, not the whole of LLVM.
  local top
  top=$(basename "$src"/llvm-toolchain-*.orig.tar.xz .orig.tar.xz)
  tar -xJf "$src"/llvm-toolchain-*.orig.tar.xz -C "$src" \
    "$top"/{cmake,compiler-rt,libcxx,libcxxabi,libunwind,runtimes,llvm/cmake,llvm/utils/llvm-lit,llvm/utils/lit}
  mv "$src/$top" "$src/llvm"
  rm -f "$src"/*.tar.* "$src"/*.dsc
}

build_all() {
  local work=$tc.build
  rm -rf "$tc" "$work"
  mkdir -p "$work/src"
  fetch_sources "$work/src"
  write_wrappers
  export PATH="$tc/bin:$PATH"
  local s=$work/src sys=$tc/$triple
  log=$work/build.log

  echo "[arm64 toolchain] mingw-w64 headers"
  mkdir -p "$work/headers" && cd "$work/headers"
  run "$s/mingw-w64/mingw-w64-headers/configure" --host=$triple --prefix="$sys" \
    --with-default-msvcrt=msvcrt --with-default-win32-winnt=0x601
  run make install

  echo "[arm64 toolchain] mingw-w64 CRT"
  mkdir -p "$work/crt" && cd "$work/crt"
  run "$s/mingw-w64/mingw-w64-crt/configure" --host=$triple --prefix="$sys" \
    --disable-lib32 --disable-lib64 --enable-libarm64 --with-default-msvcrt=msvcrt --disable-dependency-tracking \
    CC=$triple-clang CXX=$triple-clang++ AR=$triple-ar RANLIB=$triple-ranlib DLLTOOL=$triple-dlltool
  run make -j"$jobs"
  run make install

  # The CMake builds below start before there is a complete runtime to link test programs with.
  local cm=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=aarch64
            -DCMAKE_C_COMPILER=$triple-clang -DCMAKE_CXX_COMPILER=$triple-clang++
            -DCMAKE_AR="$tc/bin/$triple-ar" -DCMAKE_RANLIB="$tc/bin/$triple-ranlib"
            -DCMAKE_C_COMPILER_WORKS=1 -DCMAKE_CXX_COMPILER_WORKS=1 -DCMAKE_C_COMPILER_TARGET=$triple
            -DCMAKE_CXX_COMPILER_TARGET=$triple -DLLVM_CONFIG_PATH= -Wno-dev)

  echo "[arm64 toolchain] compiler-rt builtins"
  run cmake -S "$s/llvm/compiler-rt/lib/builtins" -B "$work/builtins" "${cm[@]}" \
    -DCOMPILER_RT_DEFAULT_TARGET_ONLY=ON -DCOMPILER_RT_BUILD_BUILTINS=ON \
    -DLLVM_CMAKE_DIR="$s/llvm/llvm/cmake/modules"
  run cmake --build "$work/builtins" -j"$jobs"
  cp "$work/builtins"/lib/windows/libclang_rt.builtins-aarch64.a "$tc/lib/clang/$llvm_version/lib/windows/"

  echo "[arm64 toolchain] libunwind, libc++abi, libc++"
  run cmake -S "$s/llvm/runtimes" -B "$work/runtimes" "${cm[@]}" -DCMAKE_INSTALL_PREFIX="$sys" \
    -DLLVM_ENABLE_RUNTIMES="libunwind;libcxxabi;libcxx" -DLLVM_INCLUDE_TESTS=OFF -DLLVM_INCLUDE_DOCS=OFF \
    -DLIBUNWIND_USE_COMPILER_RT=ON -DLIBUNWIND_ENABLE_SHARED=OFF -DLIBUNWIND_ENABLE_STATIC=ON \
    -DLIBUNWIND_ENABLE_ASSERTIONS=OFF -DLIBCXXABI_ENABLE_ASSERTIONS=OFF \
    -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBCXXABI_USE_LLVM_UNWINDER=ON -DLIBCXXABI_ENABLE_SHARED=OFF \
    -DLIBCXXABI_ENABLE_STATIC_UNWINDER=ON -DLIBCXXABI_STATICALLY_LINK_UNWINDER_IN_STATIC_LIBRARY=ON \
    -DLIBCXXABI_HAS_WIN32_THREAD_API=ON -DLIBCXXABI_LIBDIR_SUFFIX= -DLIBCXXABI_INCLUDE_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-DHAS_THREAD_LOCAL -femulated-tls" \
    -DLIBCXX_USE_COMPILER_RT=ON -DLIBCXX_ENABLE_SHARED=OFF -DLIBCXX_ENABLE_STATIC=ON \
    -DLIBCXX_CXX_ABI=libcxxabi -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=ON \
    -DLIBCXX_STATICALLY_LINK_ABI_IN_STATIC_LIBRARY=ON -DLIBCXX_HAS_WIN32_THREAD_API=ON \
    -DLIBCXX_LIBDIR_SUFFIX= -DLIBCXX_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_BENCHMARKS=OFF \
    -DLIBCXX_ENABLE_ABI_LINKER_SCRIPT=OFF -DLIBCXX_ENABLE_EXPERIMENTAL_LIBRARY=OFF
  run cmake --build "$work/runtimes" -j"$jobs"
  run cmake --install "$work/runtimes"

  cd /
  rm -rf "$work"
  echo "$recipe" >"$tc/.done"
}

cmd=${1:-}
case "$cmd" in
  install)
    started=$SECONDS
    mkdir -p "$(dirname "$tc")"
    # One builder at a time (several checkouts may run their install scripts together).
    # The drivers are written again each time (cheap), so a change to them reaches a built toolchain.
    # The licence files came after the first toolchains: kept once for a toolchain without them.
    (flock 8
     [ "$(cat "$tc/.done" 2>/dev/null)" = "$recipe" ] || build_all
     [ -s "$tc/share/licenses/sources" ] || licences_only
     write_wrappers) 8>"$tc.lock"
    echo "ARM64 toolchain ready in $tc ($((SECONDS - started)) s)";;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2;;
esac
