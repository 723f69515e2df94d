# Compiling through ccache, when it is installed (QUORVALE_CCACHE=OFF: without). One cache serves
# every checkout and build tree of the machine, QUORVALE_CCACHE_DIR: /var/cache/quorvale-ccache
# (beside the Wine roots and the ARM64 toolchain) where it can be written, else ccache's own
# default. A fresh clone of a commit built before, in another folder, compiles from the cache:
#   - ccache is given the folder that holds the sources and the build tree (base_dir): paths
#     below it are named relative to the build tree, in its keys and on the compile lines it
#     runs;
#   - debug information also holds the folder a compile ran in, and ccache keys on it as the
#     prefix maps leave it: Windows trees map the build tree to a fixed name already
#     (cmake/Reproducible.cmake), native trees map it to "." here;
#   - compilers are known by their contents (the ARM64 toolchain's drivers are scripts that
#     name the clang they run and its version).
# ccache keys on a prefix map's presence but not on what it maps (see the namespace below).
# A Windows tree's objects must be the bytes a compile without the cache gives (the release
# compiles without it, and its test compares the release's DLLs and debug files with the
# presets'): the relative names ccache hands the compiler get prefix maps of their own, which
# turn them into the names Reproducible.cmake gives the absolute ones: the sources' ("../..",
# the source folder seen from the build tree) and the build tree's own folders ("src/", ...).
option(QUORVALE_CCACHE "Compile through ccache when it is installed" ON)
find_program(QUORVALE_CCACHE_PROGRAM ccache)
if(NOT QUORVALE_CCACHE OR NOT QUORVALE_CCACHE_PROGRAM)
  return()
endif()

if(NOT DEFINED QUORVALE_CCACHE_DIR)
  set(dir /var/cache/quorvale-ccache)
  execute_process(COMMAND sh -c "mkdir -p '${dir}' 2>/dev/null && test -w '${dir}'" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(dir "")
  endif()
  set(QUORVALE_CCACHE_DIR "${dir}" CACHE PATH "ccache's folder (empty: ccache's default)")
endif()

# base_dir: the deepest folder holding both the sources and the build tree.
set(base ${PROJECT_SOURCE_DIR})
while(NOT base STREQUAL "/")
  string(FIND "${PROJECT_BINARY_DIR}/" "${base}/" at)
  if(at EQUAL 0)
    break()
  endif()
  get_filename_component(base ${base} DIRECTORY)
endwhile()

# ccache keys on a prefix map's presence, not on what it maps to: the maps of this file and of
# Reproducible.cmake go into the key through the namespace, a digest of both files.
file(SHA256 ${CMAKE_CURRENT_LIST_FILE} digest)
file(SHA256 ${CMAKE_CURRENT_LIST_DIR}/Reproducible.cmake digest2)
string(SHA256 digest "${digest}${digest2}")
string(SUBSTRING ${digest} 0 16 digest)
set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${base} CCACHE_COMPILERCHECK=content
             CCACHE_NAMESPACE=quorvale-${digest})
if(QUORVALE_CCACHE_DIR)
  list(APPEND launcher CCACHE_DIR=${QUORVALE_CCACHE_DIR})
endif()
set(CMAKE_C_COMPILER_LAUNCHER ${launcher} ${QUORVALE_CCACHE_PROGRAM})
set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} ${QUORVALE_CCACHE_PROGRAM})

if(WIN32)
  file(RELATIVE_PATH to_source ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  string(REGEX REPLACE "/$" "" to_source "${to_source}")
  add_compile_options(-ffile-prefix-map=${to_source}/=/quorvale/src/)
  # The build tree's folders are those of the source tree it builds, and googletest's.
  file(GLOB folders LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/*)
  foreach(folder IN LISTS folders _googletest)
    if((IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} AND NOT folder MATCHES "^\\.") OR folder STREQUAL "_googletest")
      add_compile_options(-ffile-prefix-map=${folder}/=/quorvale/build/${folder}/)
    endif()
  endforeach()
else()
  add_compile_options(-ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()
message(STATUS "Compiling through ccache (${QUORVALE_CCACHE_PROGRAM}, base ${base}, cache ${QUORVALE_CCACHE_DIR})")
