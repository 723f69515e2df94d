# GoogleTest: the system package natively; built from /usr/src/googletest for Windows
# (it cross-compiles only with the posix-thread mingw-w64 compilers).
if(NOT BUILD_TESTING)
  return()
endif()

if(WIN32)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# QUORVALE_TEST_SHARDS: 0 gives one ctest test per GoogleTest test (discovered when the tests
# run). A number N > 0 runs each test program as N ctest tests instead, each a GoogleTest shard
# (GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX) running its share of the tests in one process: for an
# emulated runtime, where every process start costs about a second of CPU, and for 64-bit Wine,
# where it costs a few tenths (the Windows presets set 12).
set(QUORVALE_TEST_SHARDS 0 CACHE STRING "GoogleTest shards per test program (0: one ctest test per test)")

# quorvale_gtest_tests(<target> [NAME <ctest name>] [FILTER <gtest filter>] [SHARDS <n>]
#                      [PROPERTIES <test properties>...])
# The tests of a GoogleTest program, as discovered tests or as shards named <name>_shard<i>
# (see above; SHARDS overrides the number for a small subset).
function(quorvale_gtest_tests target)
  cmake_parse_arguments(ARG "" "NAME;FILTER;SHARDS" "PROPERTIES" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS ${QUORVALE_TEST_SHARDS})
  endif()
  if(QUORVALE_TEST_SHARDS GREATER 0)
    set(filter_arg "")
    if(ARG_FILTER)
      set(filter_arg --gtest_filter=${ARG_FILTER})
    endif()
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${ARG_NAME}_shard${i} COMMAND ${target} ${filter_arg})
      set_tests_properties(${ARG_NAME}_shard${i} PROPERTIES ${ARG_PROPERTIES}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${i}")
    endforeach()
  else()
    set(filter_arg "")
    if(ARG_FILTER)
      set(filter_arg TEST_FILTER "${ARG_FILTER}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 ${filter_arg}
                         PROPERTIES ${ARG_PROPERTIES})
  endif()
endfunction()

# quorvale_add_gtest(<name> SOURCES ... LIBS ...)
# Windows test programs run under Wine through CMAKE_CROSSCOMPILING_EMULATOR; test discovery
# happens when the tests run, so building never needs Wine.
function(quorvale_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  if(WIN32)
    target_link_libraries(${name} PRIVATE ole32 oleaut32 uuid)
  endif()
  if(WIN32 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()  # no Windows runtime to run it: built only
  endif()
  quorvale_gtest_tests(${name} PROPERTIES ${ARG_PROPERTIES})
endfunction()
