# riometer_add_test_suites(<target> [LABELS <label>...] [TIMEOUT <seconds>])
#
# Registers a GoogleTest program with CTest one suite at a time: a CTest test per suite (a table of
# labelled cases is one suite), named after it, that runs the program with --gtest_filter=<suite>.*.
# For programs of many quick cases: a process per case, as gtest_discover_tests starts, costs more
# than most of these cases themselves. The suites are listed after every build of the program, as
# gtest_discover_tests lists cases, so a new suite needs no change here.
function(riometer_add_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "LABELS")
  set(properties "")
  if(arg_LABELS)
    list(JOIN arg_LABELS "\\;" labels)
    string(APPEND properties " LABELS [==[${labels}]==]")
  endif()
  if(arg_TIMEOUT)
    string(APPEND properties " TIMEOUT ${arg_TIMEOUT}")
  endif()
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>" -D "CTEST_FILE=${ctest_file}"
            -D "TEST_PROPERTIES=${properties}" -P "${PROJECT_SOURCE_DIR}/cmake/list_test_suites.cmake"
    BYPRODUCTS "${ctest_file}"
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${ctest_file}")
endfunction()
