# Cross build for Linux on aarch64, as Debian builds for its arm64 port. QEMU authenticates
# pointers (the builds' branch protection) by its own quick algorithm, not by the architecture's,
# whose emulation makes a run ten times as long.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(emulator_options -cpu max,pauth-impdef=on)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
