# Read by ctest when it runs, from the include file of each level (TEST_INCLUDE_FILES): the
# entries of each test file, listed then by what runs them (the loader of a Python test, a
# GoogleTest executable), so that a run's list is its own, never one made after an earlier
# build with that moment's environment. A file whose listing fails is one failed entry,
# NAME.listing, that says why.

function(objects2d_listing_failed name errors)
  add_test(${name}.listing ${OBJECTS2D_PYTHON} -c "import sys; sys.exit(sys.argv[1])"
           "${errors}")
endfunction()

function(objects2d_entry name environment fixtures properties)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" ${properties})
  if(fixtures)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endif()
endfunction()

# The lines that the harness's module lists, run with ARGN, for the test file `file`, into
# `variable`; where the listing fails, the failed entry NAME.listing instead, and no lines.
function(objects2d_listed variable name environment file)
  execute_process(COMMAND ${OBJECTS2D_CMAKE} -E env ${environment} ${OBJECTS2D_PYTHON} -m ${ARGN}
                  OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status)
  set(${variable} "" PARENT_SCOPE)
  if(NOT status EQUAL 0)
    objects2d_listing_failed(${name} "${file}: its listing failed (${status}):\n${errors}")
    return()
  endif()
  string(REGEX REPLACE "\n$" "" listed "${listed}")
  string(REPLACE "\n" ";" listed "${listed}")
  set(${variable} "${listed}" PARENT_SCOPE)
endfunction()

# Each class of a Python test file an entry NAME.CLASS; a file without classes one, NAME.
function(objects2d_python_tests file name environment fixtures properties)
  objects2d_listed(listed ${name} "${environment}" ${file} objects2d_harness.listing ${file})
  foreach(entry IN LISTS listed)
    if(entry STREQUAL "script")
      add_test(${name} ${OBJECTS2D_PYTHON} ${file})
      objects2d_entry(${name} "${environment}" "${fixtures}" "${properties}")
    elseif(entry MATCHES "^class ([A-Za-z0-9_]+)$")
      add_test(${name}.${CMAKE_MATCH_1} ${OBJECTS2D_PYTHON} ${file} ${CMAKE_MATCH_1})
      objects2d_entry(${name}.${CMAKE_MATCH_1} "${environment}" "${fixtures}" "${properties}")
    endif()
  endforeach()
endfunction()

# Each case of a GoogleTest executable an entry SUITE.CASE.
function(objects2d_gtest_tests executable name sources environment fixtures properties)
  objects2d_listed(listed ${name} "${environment}" ${executable}
                   objects2d_harness.gtest list ${executable} ${sources})
  foreach(entry IN LISTS listed)
    if(entry MATCHES "^case (.+)$")
      add_test(${CMAKE_MATCH_1} ${OBJECTS2D_PYTHON} -m objects2d_harness.gtest run ${executable}
               ${CMAKE_MATCH_1})
      objects2d_entry(${CMAKE_MATCH_1} "${environment}" "${fixtures}" "${properties}")
    endif()
  endforeach()
endfunction()
