# Cross build for Linux on aarch64 with Debian's cross compiler (g++-aarch64-linux-gnu), as Debian
# builds for its arm64 port. The C library and the C++ runtime are those of its own root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The executables run under QEMU's user-mode emulator (qemu-user-static) when it is there, by
# either of the names that Debian's releases give it; one linked dynamically finds its loader and
# libraries in the same root (-L).
find_program(QEMU_PROGRAM NAMES qemu-aarch64-static qemu-aarch64)
if(QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L ${CMAKE_FIND_ROOT_PATH})
endif()
