# Included by the toolchains of Debian's other machines, after each sets CMAKE_SYSTEM_PROCESSOR:
# Debian's cross compiler for that machine's Linux (g++-PROCESSOR-linux-gnu), whose C library
# and C++ runtime are those of its own root; emulator_options, where set, are its emulator's.
set(CMAKE_SYSTEM_NAME Linux)
set(triplet ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The executables run under QEMU's user-mode emulator (qemu-user-static) when it is there, by
# either of the names that Debian's releases give it; one linked dynamically finds its loader and
# libraries in the same root (-L).
find_program(QEMU_PROGRAM NAMES qemu-${CMAKE_SYSTEM_PROCESSOR}-static qemu-${CMAKE_SYSTEM_PROCESSOR})
if(QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} ${emulator_options} -L ${CMAKE_FIND_ROOT_PATH})
endif()
