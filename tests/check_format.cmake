# Keeps every C++ source formatted as the repository's .clang-format says: runs clang-format in
# dry-run mode over the .cpp and .h files of src/, common/, tests/, simulator/, bench/ and report/
# (those that exist) and fails listing what it would change.
# Run as: cmake -DPROJECT_DIR=<project> -DCLANG_FORMAT=<clang-format> -P check_format.cmake
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format was not found when the build was configured (Debian: clang-format)")
endif()
set(sources "")
foreach(folder IN ITEMS src common tests simulator bench report)
  if(IS_DIRECTORY "${PROJECT_DIR}/${folder}")
    file(GLOB_RECURSE found "${PROJECT_DIR}/${folder}/*.cpp" "${PROJECT_DIR}/${folder}/*.h")
    list(APPEND sources ${found})
  endif()
endforeach()
list(SORT sources)
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources}
                WORKING_DIRECTORY "${PROJECT_DIR}"
                RESULT_VARIABLE status
                ERROR_VARIABLE complaints)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Sources not formatted as .clang-format says (fix with clang-format -i):\n${complaints}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources formatted as .clang-format says")
