# ctest reads this file where it runs in the sources themselves: where a test preset's build
# folder is not made yet, ctest stays in the folder it was started in.
message(FATAL_ERROR "The build comes first: its tests are in a build folder, which a workflow "
                    "makes and tests (cmake --workflow --preset gcc), or: cmake --preset gcc && "
                    "cmake --build --preset gcc && ctest --preset gcc")
