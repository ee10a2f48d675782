# The install tree of a Linux station: `cmake --install build/<preset>` (prefix /usr/local unless
# --prefix says otherwise). Included by CMakeLists.txt.
#
#   bin/riometer-logger, bin/riometer-report
#   lib/riometer-logger/      the driver library the logger was linked with
#   lib/systemd/system/riometer-logger.service
#   share/doc/riometer-logger/README.md and docs/
#
# The driver library has a folder of its own, which the logger's run path names relative to the
# program: the system's library folders never see it, so no other program loads the simulated
# unit in place of the real driver, and the tree works wherever the prefix puts it.

include(GNUInstallDirs)
set(RIOMETER_INSTALL_DRIVER_DIR ${CMAKE_INSTALL_LIBDIR}/riometer-logger)
file(RELATIVE_PATH program_to_driver /${CMAKE_INSTALL_BINDIR} /${RIOMETER_INSTALL_DRIVER_DIR})
set_target_properties(riometer-logger PROPERTIES
  BUILD_RPATH "\$ORIGIN" # the simulated unit lies beside the program in the build folder
  INSTALL_RPATH "\$ORIGIN/${program_to_driver}")

install(TARGETS riometer-logger riometer-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(RIOMETER_DRIVER_LIBRARY)
  # The real driver, with the links that lead to it: the program asks for its soname
  # (libname.so.2, say), which is often a link to the file the build was given.
  install(CODE "file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${RIOMETER_INSTALL_DRIVER_DIR}\"
                     TYPE SHARED_LIBRARY FOLLOW_SYMLINK_CHAIN FILES \"${RIOMETER_DRIVER_LIBRARY}\")")
else()
  install(TARGETS drdaq_simulator LIBRARY DESTINATION ${RIOMETER_INSTALL_DRIVER_DIR})
endif()

# The systemd units of deploy/, their ExecStart naming the program where this install puts it and
# their SupplementaryGroups the group that may open the unit's USB device: the one the driver's
# install grants it to (often by a udev rule), which the service's user needs. Another unit file
# (a timer and its service, say) is one more name in the list.
set(RIOMETER_DEVICE_GROUP "plugdev" CACHE STRING
    "Linux: the group the driver's install grants the unit's USB device to, given to the logger's service (empty: none)")
set(RIOMETER_UNIT_FILES ${PROJECT_SOURCE_DIR}/deploy/riometer-logger.service)
install(CODE "set(RIOMETER_UNIT_FILES \"${RIOMETER_UNIT_FILES}\")
              set(RIOMETER_UNITS_STAGED \"${PROJECT_BINARY_DIR}\")
              set(RIOMETER_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
              set(RIOMETER_DEVICE_GROUP \"${RIOMETER_DEVICE_GROUP}\")")
install(SCRIPT cmake/install-service.cmake)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/riometer-logger)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/riometer-logger/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
