# aarch64 (ARM64) Windows through clang 14, lld and libc++ aimed at mingw-w64: the toolchain of
# scripts/mingw-arm64.sh (QUORVALE_ARM64_TOOLCHAIN, default /var/cache/quorvale-arm64/toolchain).
# Programs run under arm64 Wine in the arm64 root of scripts/arm64-wine.sh (through qemu user
# mode on an x86_64 machine).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(QUORVALE_TRIPLE aarch64-w64-mingw32)
if(DEFINED ENV{QUORVALE_ARM64_TOOLCHAIN})
  set(QUORVALE_ARM64_TOOLCHAIN $ENV{QUORVALE_ARM64_TOOLCHAIN})
else()
  set(QUORVALE_ARM64_TOOLCHAIN /var/cache/quorvale-arm64/toolchain)
endif()
set(CMAKE_C_COMPILER   ${QUORVALE_ARM64_TOOLCHAIN}/bin/${QUORVALE_TRIPLE}-clang)
set(CMAKE_CXX_COMPILER ${QUORVALE_ARM64_TOOLCHAIN}/bin/${QUORVALE_TRIPLE}-clang++)
set(CMAKE_RC_COMPILER  ${QUORVALE_ARM64_TOOLCHAIN}/bin/${QUORVALE_TRIPLE}-windres)
set(CMAKE_AR           ${QUORVALE_ARM64_TOOLCHAIN}/bin/${QUORVALE_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${QUORVALE_ARM64_TOOLCHAIN}/bin/${QUORVALE_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH ${QUORVALE_ARM64_TOOLCHAIN}/${QUORVALE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# ARM64 is a 64-bit Windows: its type libraries are SYS_WIN64 and registered under "win64", and
# its in-process servers live in the native (64-bit) registry view.
set(QUORVALE_WIDL_TARGET --win64)
set(QUORVALE_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run-arm64.sh)
# The DLLs' static check reads them with llvm-readobj: GNU objdump here reads no ARM64 PE file.
set(QUORVALE_OBJDUMP /usr/lib/llvm-14/bin/llvm-readobj CACHE FILEPATH "Tool the DLL check reads the DLLs with")
set(QUORVALE_OBJCOPY /usr/lib/llvm-14/bin/llvm-objcopy CACHE FILEPATH "objcopy for PE files")
# thread_local through TlsAlloc/TlsGetValue (as mingw-w64 gcc does it), not native TLS: native TLS
# reads the thread block through x18, which arm64 Wine's own (ELF) code does not keep, so a
# thread_local read in code it calls back (a thread it started, a callback) faults.
set(CMAKE_C_FLAGS_INIT "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls")
