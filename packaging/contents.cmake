# Read by cpack for each package it makes: the tarball holds the static executable, the README
# and the licence, the .deb the executable linked against the system's C library, the README
# compressed, the copyright file and the changelog; both hold the manual page.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(contents deb documentation)
else()
  set(contents program documentation)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS)
foreach(component IN LISTS contents)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_OBJECTS2D_BINARY_DIR} objects2d ${component} /)
endforeach()
