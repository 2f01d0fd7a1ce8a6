# Cross build for Linux on s390x, the big-endian machine of Debian's ports.
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
