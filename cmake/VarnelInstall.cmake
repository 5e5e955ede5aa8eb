# Installation of the libraries that applications build on: each one as lib/libvarnel-<file>.a
# with its public headers in include/varnel, exported into the CMake package (Varnel::<name>,
# see packaging/) and known inside this tree by the same Varnel:: name, so that examples/ builds
# unchanged in the tree and against an installed copy.
include(GNUInstallDirs)
set(VARNEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/varnel)
set(VARNEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Varnel)
set(VARNEL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/varnel)
# Two packages: the program (runtime) and what applications build with (development). An install
# rule that names no component belongs to the program.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)

# varnel_install_library(<target> NAME <name> [FILE <file>] [HEADERS <header>...])
# <target> becomes Varnel::<name>; a static library is named libvarnel-<file>.a (FILE defaults
# to NAME). Include directories of the target that point into the source tree must be given as
# $<BUILD_INTERFACE:...>; the installed headers' directory is added here.
function(varnel_install_library target)
  cmake_parse_arguments(ARG "" "NAME;FILE" "HEADERS" ${ARGN})
  if(NOT ARG_FILE)
    set(ARG_FILE ${ARG_NAME})
  endif()
  get_target_property(type ${target} TYPE)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${ARG_NAME})
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    set_target_properties(${target} PROPERTIES OUTPUT_NAME varnel-${ARG_FILE})
  endif()
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${VARNEL_INSTALL_INCLUDEDIR}>)
  add_library(Varnel::${ARG_NAME} ALIAS ${target})
  install(TARGETS ${target} EXPORT VarnelTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  if(ARG_HEADERS)
    install(FILES ${ARG_HEADERS} DESTINATION ${VARNEL_INSTALL_INCLUDEDIR} COMPONENT development)
  endif()
endfunction()
