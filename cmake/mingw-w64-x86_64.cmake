# Cross-builds 64-bit Windows programs on Debian with MinGW-w64, the variant with POSIX threads
# (package g++-mingw-w64-x86-64-posix). Used by the `windows` preset.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triple x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
