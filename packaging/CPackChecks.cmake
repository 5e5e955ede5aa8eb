# Read by cpack before it makes a package: a Debian package whose dependencies could not be found
# would install and then fail to start, so cpack stops instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(VARNEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT VARNEL_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "cpack: the Debian package's dependencies are found by dpkg-shlibdeps (scripts/install-deps --package)")
  endif()
endif()
