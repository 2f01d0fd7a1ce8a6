# Run by cpack once it has made a package, before it copies it into the build folder.
execute_process(
  COMMAND ${CPACK_OBJECTS2D_PYTHON} ${CPACK_OBJECTS2D_SOURCE_DIR}/packaging/repack.py
          ${CPACK_OBJECTS2D_SOURCE_DIR} ${CPACK_PACKAGE_FILES}
  COMMAND_ERROR_IS_FATAL ANY)
