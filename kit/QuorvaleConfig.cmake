# CMake package of the Quorvale kit: find_package(Quorvale) gives one imported target per build,
#   Quorvale::Quorvale14, Quorvale::Quorvale15
# each carrying the kit's include folder, the build's identifier definitions (CLSID_DORIrado,
# IID_IDORIrado, ... compiled into the host that links it) and the COM libraries. The two builds
# use the same C++ names, so one program links one of them. The servers themselves are not
# linked: hosts reach them through COM once they are registered (register.cmd).
# Also set: Quorvale_KIT_DIR (the kit's root folder).
get_filename_component(Quorvale_KIT_DIR "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
foreach(_quorvale_build 14 15)
  if(NOT TARGET Quorvale::Quorvale${_quorvale_build})
    add_library(Quorvale::Quorvale${_quorvale_build} INTERFACE IMPORTED)
    set_target_properties(Quorvale::Quorvale${_quorvale_build} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${Quorvale_KIT_DIR}/include"
      INTERFACE_SOURCES "${Quorvale_KIT_DIR}/include/Quorvale${_quorvale_build}_ids.cpp"
      INTERFACE_LINK_LIBRARIES "ole32;oleaut32;uuid")
  endif()
endforeach()
unset(_quorvale_build)
