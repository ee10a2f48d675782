# Keeps platform code in the platform layer: outside a platform/ folder of <folder> (the program's
# own, and its tests' POSIX helpers) no source includes a system's own headers or tests which
# system it is built for. A folder without a platform layer (common/, which both programs share)
# holds no platform code at all.
# Run as: cmake -DSOURCE_DIR=<folder> -P check_layout.cmake
file(GLOB_RECURSE sources "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
cmake_path(APPEND SOURCE_DIR platform OUTPUT_VARIABLE platform_layer)
set(offenders "")
foreach(source IN LISTS sources)
  # Judged by the path inside the folder, so a folder that itself lies under some "platform"
  # is still checked.
  file(RELATIVE_PATH inside "${SOURCE_DIR}" "${source}")
  if(inside MATCHES "(^|/)platform/")
    continue()
  endif()
  file(STRINGS "${source}" hits REGEX "#[ \t]*include[ \t]*[<\"](windows|conio|io|termios|unistd|fcntl|poll|signal)\\.h|_WIN32|__linux__|__unix__|_MSC_VER|__MINGW")
  foreach(hit IN LISTS hits)
    string(APPEND offenders "  ${source}: ${hit}\n")
  endforeach()
endforeach()
if(offenders)
  message(FATAL_ERROR "Platform code outside ${platform_layer}/:\n${offenders}")
endif()
