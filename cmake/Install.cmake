# The install kit of the Windows builds: `cmake --install` and a CPack ZIP.
#
# Layout of an installed kit (one prefix shared by the win64 and win32 build trees):
#   bin/x64/Quorvale14.dll, Quorvale15.dll    x86_64 servers (win64 tree)  component x64
#   bin/x64/Quorvale14.tlb, Quorvale15.tlb    their type libraries (64-bit system kind)
#   bin/x64/Quorvale14.sxs.manifest, ...15... assembly manifests for registration-free use
#   bin/x86/...                               the same for i686 (win32 tree)  component x86
#   bin/arm64/...                             the same for aarch64 (winarm64 tree)  component arm64
#   examples/regfree/<arch>/host.exe.manifest an application manifest using both assemblies
#   include/Quorvale14.h, Quorvale15.h        C/C++ headers generated from the IDL  component sdk
#   include/Quorvale14_i.c, Quorvale15_i.c    definitions of their identifiers
#   include/Quorvale14_ids.cpp, ..._ids.cpp   the same as C++ sources (the CMake package's)
#   idl/Quorvale14.idl, Quorvale15.idl        the interface definitions
#   lib/cmake/Quorvale/                       CMake package: find_package(Quorvale)
#   examples/hello/                           a short C++ host (with its CMakeLists.txt) and a
#                                             short VBScript host, the kit README's examples
#   examples/                                 the sample hosts and sample data  component examples
#   docs/                                     reference for host developers, Markdown and HTML
#                                             (cmake/Docs.cmake)  component docs
#   README.md, register.cmd, unregister.cmd   for users of the binaries (kit/)
#
# All architectures in one prefix:
#   cmake --install build/win64 --prefix dist/Quorvale --strip
#   cmake --install build/win32 --prefix dist/Quorvale --strip
#   cmake --install build/winarm64 --prefix dist/Quorvale --strip
# One ZIP with all (the win64 tree's package takes in the win32 and winarm64 trees that have
# been built):
#   cpack --config build/win64/CPackConfig.cmake -B build/package
if(NOT WIN32 OR NOT TARGET Quorvale15)
  return()
endif()

foreach(B 14 15)
  set(gen ${PROJECT_BINARY_DIR}/src/server/build${B})
  # The DLL alone: hosts reach a COM server through the platform, never by linking, so its
  # import library stays out. `cmake --install --strip` and the package drop debug info.
  install(TARGETS Quorvale${B}
          RUNTIME DESTINATION bin/${QUORVALE_ARCH} COMPONENT ${QUORVALE_ARCH}
          ARCHIVE DESTINATION lib/${QUORVALE_ARCH} COMPONENT import_libraries EXCLUDE_FROM_ALL)
  install(FILES ${gen}/Quorvale${B}.tlb ${gen}/Quorvale${B}.sxs.manifest
          DESTINATION bin/${QUORVALE_ARCH} COMPONENT ${QUORVALE_ARCH})
  file(WRITE ${PROJECT_BINARY_DIR}/kit/Quorvale${B}_ids.cpp
       "// The identifiers of Quorvale${B} (CLSID_DORIrado, IID_IDORIrado, ...), compiled as C++.\n"
       "#include \"Quorvale${B}_i.c\"\n")
  install(FILES ${gen}/include/Quorvale${B}.h ${gen}/Quorvale${B}_i.c
                ${PROJECT_BINARY_DIR}/kit/Quorvale${B}_ids.cpp
          DESTINATION include COMPONENT sdk)
  install(FILES ${gen}/Quorvale${B}.idl DESTINATION idl COMPONENT sdk)
endforeach()
# An application manifest that binds a program to both assemblies (registration-free use):
# the program's folder holds the DLLs and their .sxs.manifest files.
set(QV_SXS_ARCH ${QUORVALE_SXS_ARCH})
set(QV_ASSEMBLY_VERSION_14 ${QUORVALE_FILE_VERSION_14})
set(QV_ASSEMBLY_VERSION_15 ${QUORVALE_FILE_VERSION_15})
configure_file(${PROJECT_SOURCE_DIR}/kit/host.exe.manifest.in
               ${PROJECT_BINARY_DIR}/kit/regfree/host.exe.manifest @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/kit/regfree/host.exe.manifest
        DESTINATION examples/regfree/${QUORVALE_ARCH} COMPONENT ${QUORVALE_ARCH})
install(FILES ${PROJECT_SOURCE_DIR}/kit/QuorvaleConfig.cmake DESTINATION lib/cmake/Quorvale COMPONENT sdk)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kit/QuorvaleConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/kit/QuorvaleConfigVersion.cmake
        DESTINATION lib/cmake/Quorvale COMPONENT sdk)

# Files read here at configure time: a change to one of them configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/kit/register.cmd ${PROJECT_SOURCE_DIR}/kit/unregister.cmd
  ${PROJECT_SOURCE_DIR}/kit/examples/hello/hello.cpp ${PROJECT_SOURCE_DIR}/kit/examples/hello/hello.vbs
  ${PROJECT_SOURCE_DIR}/kit/examples/hello/CMakeLists.txt)

# The kit's README shows its two short hosts as they are in examples/hello.
foreach(part hello.cpp hello.vbs CMakeLists.txt)
  string(MAKE_C_IDENTIFIER ${part} var)
  file(READ ${PROJECT_SOURCE_DIR}/kit/examples/hello/${part} QV_KIT_${var})
  string(STRIP "${QV_KIT_${var}}" QV_KIT_${var})
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/kit/README.md.in ${PROJECT_BINARY_DIR}/kit/README.md @ONLY)
foreach(script register unregister)  # batch files want CR LF
  file(READ ${PROJECT_SOURCE_DIR}/kit/${script}.cmd text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${PROJECT_BINARY_DIR}/kit/${script}.cmd "${text}")
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/kit/README.md ${PROJECT_BINARY_DIR}/kit/register.cmd
              ${PROJECT_BINARY_DIR}/kit/unregister.cmd
        DESTINATION . COMPONENT ${QUORVALE_ARCH})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/kit/examples/hello DESTINATION examples COMPONENT sdk)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION examples COMPONENT examples
        PATTERN "CMakeLists.txt" EXCLUDE
        PATTERN "cmake" EXCLUDE
        PATTERN "__pycache__" EXCLUDE)
include(${CMAKE_CURRENT_LIST_DIR}/Docs.cmake)

# The other architectures' build trees, packed into the same ZIP when they exist: the win64
# preset's tree looks for the win32 and winarm64 presets' next to it.
get_filename_component(quorvale_tree_name ${PROJECT_BINARY_DIR} NAME)
get_filename_component(quorvale_tree_parent ${PROJECT_BINARY_DIR} DIRECTORY)
set(quorvale_other_trees "")
if(QUORVALE_ARCH STREQUAL "x64" AND quorvale_tree_name MATCHES "win64")
  foreach(other win32 winarm64)
    string(REPLACE "win64" "${other}" quorvale_other_name ${quorvale_tree_name})
    list(APPEND quorvale_other_trees ${quorvale_tree_parent}/${quorvale_other_name})
  endforeach()
endif()
set(QUORVALE_PACKAGE_OTHER_TREE "${quorvale_other_trees}" CACHE STRING
    "Build trees of the other Windows architectures to include in the package (empty: none)")

set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME Quorvale)
set(CPACK_PACKAGE_VENDOR Quorvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "In-process COM automation servers Quorvale14 and Quorvale15")
set(CPACK_PACKAGE_FILE_NAME Quorvale-${CPACK_PACKAGE_VERSION}-windows)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
if(QUORVALE_PACKAGE_OTHER_TREE)
  # Resolved when cpack runs, so the win32 tree may be built after this one is configured.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/QuorvaleCPackOptions.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "")
  foreach(tree IN LISTS QUORVALE_PACKAGE_OTHER_TREE)
    file(APPEND ${CPACK_PROJECT_CONFIG_FILE}
      "if(EXISTS \"${tree}/cmake_install.cmake\")\n"
      "  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS \"${tree};${PROJECT_NAME};ALL;/\")\n"
      "else()\n"
      "  message(WARNING \"${tree} is not configured: the package leaves its architecture out\")\n"
      "endif()\n")
  endforeach()
endif()
include(CPack)

# The kit's examples, built and run from an installed kit (needs both builds registered).
if(BUILD_TESTING AND CMAKE_CROSSCOMPILING_EMULATOR AND CMAKE_TOOLCHAIN_FILE)
  add_test(NAME kit_examples
    COMMAND bash ${PROJECT_SOURCE_DIR}/kit/kit_test.sh --build ${PROJECT_BINARY_DIR}
            --work ${PROJECT_BINARY_DIR}/kit-test --toolchain ${CMAKE_TOOLCHAIN_FILE}
            -- ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(kit_examples PROPERTIES
    FIXTURES_REQUIRED com_registered PASS_REGULAR_EXPRESSION "PASS kit")
endif()
