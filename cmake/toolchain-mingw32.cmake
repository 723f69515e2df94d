# i686 Windows through the posix-thread mingw-w64 compilers; programs run under 32-bit Wine in
# the i386 root of scripts/i386-wine.sh (through qemu user mode where the kernel has no 32-bit
# user mode).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUORVALE_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${QUORVALE_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVALE_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${QUORVALE_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVALE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(QUORVALE_WIDL_TARGET --win32)
set(QUORVALE_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run32.sh)
