# Run by cpack once it has made a package, before it copies it into the build folder.
if(NOT CPACK_OBJECTS2D_PYTHON)
  message(FATAL_ERROR "the packages are made with python3 (scripts/setup.sh package installs it)")
endif()
execute_process(
  COMMAND ${CPACK_OBJECTS2D_PYTHON} ${CPACK_OBJECTS2D_SOURCE_DIR}/packaging/repack.py
          ${CPACK_OBJECTS2D_SOURCE_DIR} ${CPACK_PACKAGE_FILES}
  COMMAND_ERROR_IS_FATAL ANY)
