# The Windows package, a ZIP named for the architecture: riometer-logger-<version>-windows-x64.zip
# or riometer-logger-<version>-windows-x86.zip. Included by CMakeLists.txt.

# The package: the programs, the station set-up script and the README at its top, with the pages
# the README links to in docs/ beside it, as in the source tree. The simulated unit answers like a
# unit but measures nothing, so it never goes beside the program, where it would be loaded in
# place of the real driver; it travels in a folder of its own, with a note saying what it is. Its
# import library stays out.
install(TARGETS riometer-logger riometer-report RUNTIME DESTINATION .)
install(PROGRAMS deploy/setup-station.cmd DESTINATION .)
install(FILES README.md DESTINATION .)
install(DIRECTORY docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(TARGETS drdaq_simulator RUNTIME DESTINATION simulated-unit ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
install(FILES cmake/simulated-unit.txt DESTINATION simulated-unit RENAME README.txt)
install(FILES docs/simulated-unit.md DESTINATION simulated-unit)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME riometer-logger)
# The files lie at the ZIP's top, with no folder around them: unpacked into C:\riometer-logger,
# the set-up script is C:\riometer-logger\setup-station.cmd, as the README says.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_SYSTEM_NAME windows-x86)
else()
  set(CPACK_SYSTEM_NAME windows-x64)
endif()
# The packaged programs without their debug sections (a tenth of the size); the build's own
# copies keep them, for a debugger.
set(CPACK_STRIP_FILES TRUE)
include(CPack)
