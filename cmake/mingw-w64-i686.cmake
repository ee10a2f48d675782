# Cross-builds 32-bit Windows programs on Debian with MinGW-w64, the variant with POSIX threads
# (package g++-mingw-w64-i686-posix). Used by the `windows32` preset.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(mingw_triple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
