# Run by `cmake --install` (see install.cmake): installs the systemd unit files of deploy/ named in
# RIOMETER_UNIT_FILES into lib/systemd/system under the prefix, where systemd finds them for the
# prefixes /usr and /usr/local, each set for this install. The files in deploy/ read as they are
# for the default prefix and device group:
#   ExecStart=/usr/local/bin/PROGRAM ...   names PROGRAM where this install puts it;
#   SupplementaryGroups=plugdev            names the group RIOMETER_DEVICE_GROUP, the group the
#                                          driver's install grants the unit's USB device to (the
#                                          line goes when that is empty).
foreach(source IN LISTS RIOMETER_UNIT_FILES)
  file(READ "${source}" unit)
  # Each line the install sets must read as above, or the install would leave it as it is.
  string(REGEX MATCHALL "\n(ExecStart|SupplementaryGroups)=[^\n]*" settings "${unit}")
  foreach(setting IN LISTS settings)
    if(NOT setting MATCHES "^\n(ExecStart=/usr/local/bin/|SupplementaryGroups=plugdev$)")
      string(STRIP "${setting}" setting)
      message(FATAL_ERROR "${source}: the install cannot set '${setting}' (see cmake/install-service.cmake)")
    endif()
  endforeach()
  string(REPLACE "\nExecStart=/usr/local/bin/" "\nExecStart=${CMAKE_INSTALL_PREFIX}/${RIOMETER_INSTALL_BINDIR}/"
    unit "${unit}")
  if(RIOMETER_DEVICE_GROUP STREQUAL "")
    string(REPLACE "\nSupplementaryGroups=plugdev\n" "\n" unit "${unit}")
  else()
    string(REPLACE "\nSupplementaryGroups=plugdev\n" "\nSupplementaryGroups=${RIOMETER_DEVICE_GROUP}\n"
      unit "${unit}")
  endif()
  get_filename_component(name "${source}" NAME)
  file(WRITE "${RIOMETER_UNITS_STAGED}/${name}" "${unit}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE FILES "${RIOMETER_UNITS_STAGED}/${name}")
endforeach()
