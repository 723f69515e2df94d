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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                       PROPERTIES ${ARG_PROPERTIES})
endfunction()
