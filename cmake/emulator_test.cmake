# cmake -DSCRATCH=DIR -P cmake/emulator_test.cmake: each toolchain of another machine's Linux
# finds QEMU's user-mode emulator under every name that Debian's releases give it (Debian 12's
# qemu-PROCESSOR-static, 13's qemu-PROCESSOR), with the emulator's root (-L) after it.
foreach(toolchain aarch64-linux-gnu s390x-linux-gnu)
  string(REGEX REPLACE "-.*" "" processor ${toolchain})
  foreach(name qemu-${processor}-static qemu-${processor})
    set(folder ${SCRATCH}/${name})
    file(REMOVE_RECURSE ${folder})
    file(WRITE ${folder}/${name} "")
    file(CHMOD ${folder}/${name} PERMISSIONS OWNER_READ OWNER_EXECUTE)
    set(ENV{PATH} ${folder})
    unset(QEMU_PROGRAM)
    unset(QEMU_PROGRAM CACHE)
    unset(CMAKE_CROSSCOMPILING_EMULATOR)
    include(${CMAKE_CURRENT_LIST_DIR}/${toolchain}.cmake)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 found)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR -1 root)
    if(NOT found STREQUAL "${folder}/${name}" OR NOT root STREQUAL "/usr/${toolchain}")
      message(FATAL_ERROR "cmake/${toolchain}.cmake with ${name} alone on PATH: the emulator "
                          "is '${CMAKE_CROSSCOMPILING_EMULATOR}'")
    endif()
    message(STATUS "cmake/${toolchain}.cmake: ${name} found")
  endforeach()
endforeach()
