# The checks of the repository's own files, each a ctest entry labelled lint, run on the working
# tree as it is when ctest runs (scripts/lint.py lists the files then): the C++ sources against
# .clang-format, the shell scripts by shellcheck and the Python programs by pyflakes. And the
# tests of the drivers' own: the tree copy's refusal of what git cannot take, and the toolchains'
# emulator under each of its names (label scripts).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(CLANG_FORMAT_PROGRAM clang-format REQUIRED)
find_program(SHELLCHECK_PROGRAM shellcheck REQUIRED)
find_program(PYFLAKES_PROGRAM NAMES pyflakes3 pyflakes REQUIRED)
set(lint ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/lint.py)
add_test(NAME clang_format COMMAND ${lint} cpp ${CLANG_FORMAT_PROGRAM} --dry-run --Werror)
add_test(NAME shellcheck COMMAND ${lint} shell ${SHELLCHECK_PROGRAM})
add_test(NAME pyflakes COMMAND ${lint} python ${PYFLAKES_PROGRAM})
set_tests_properties(clang_format shellcheck pyflakes PROPERTIES LABELS lint TIMEOUT 300
                     WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
add_test(NAME clone_tree_refuses_a_fifo
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/clone_tree_test.sh ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(clone_tree_refuses_a_fifo PROPERTIES LABELS scripts TIMEOUT 60)
add_test(NAME toolchains_find_the_emulator
         COMMAND ${CMAKE_COMMAND} -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/emulator_test
                 -P ${PROJECT_SOURCE_DIR}/cmake/emulator_test.cmake)
set_tests_properties(toolchains_find_the_emulator PROPERTIES LABELS scripts TIMEOUT 60)
