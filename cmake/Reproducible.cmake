# Windows builds give the same bytes from the same source, wherever and whenever they are built:
#   - the linker writes QUORVALE_SOURCE_DATE_EPOCH (not the clock) as the PE time stamp: GNU ld
#     reads SOURCE_DATE_EPOCH from its environment, which a launcher sets for every link; lld
#     gets it as an option;
#   - compiler outputs (debug information, __FILE__) name the source and build folders by
#     fixed stand-ins, so the clone's path leaves no trace;
#   - DLLs keep the linker's default image base instead of one derived from a hash of the
#     output path (mingw's automatic image base);
#   - the type libraries' "Created by WIDL ... at <date>" string gets the same date
#     (tools/set_typeflags.py --created-at).
# QUORVALE_SOURCE_DATE_EPOCH: SOURCE_DATE_EPOCH from the environment (scripts/release.sh sets
# the commit's time), else the time of the checked-out commit, else 0.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(QUORVALE_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE QUORVALE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_rc ERROR_QUIET)
  if(git_rc OR NOT QUORVALE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(QUORVALE_SOURCE_DATE_EPOCH 0)
  endif()
endif()

foreach(lang C CXX)
  set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUORVALE_SOURCE_DATE_EPOCH})
endforeach()
# lld (the ARM64 toolchain's linker) does not read SOURCE_DATE_EPOCH: it is given the time stamp
# itself, which it writes into the PE header and the debug directory.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_SYSTEM_NAME STREQUAL "Windows")
  add_link_options(LINKER:--Xlink=-timestamp:${QUORVALE_SOURCE_DATE_EPOCH})
endif()
# GCC tries the last map first: the build folder (often inside the source folder) before the
# source folder.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/quorvale/src
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=/quorvale/build)
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:--disable-auto-image-base>)
# For scripts/release.sh and the release test, which pack and compare trees of one epoch.
file(WRITE ${PROJECT_BINARY_DIR}/source-date-epoch "${QUORVALE_SOURCE_DATE_EPOCH}\n")
