# Cross build for Linux on s390x with Debian's cross compiler (g++-s390x-linux-gnu), as Debian
# builds for its s390x port. The C library and the C++ runtime are those of its own root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The executables run under QEMU's user-mode emulator (qemu-user-static) when it is there, by
# either of the names that Debian's releases give it; one linked dynamically finds its loader and
# libraries in the same root (-L).
find_program(QEMU_PROGRAM NAMES qemu-s390x-static qemu-s390x)
if(QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L ${CMAKE_FIND_ROOT_PATH})
endif()
