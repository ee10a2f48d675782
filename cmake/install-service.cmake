# Run by `cmake --install` (see install.cmake): installs deploy/riometer-logger.service into
# lib/systemd/system under the prefix, where systemd finds it for the prefixes /usr and
# /usr/local, with ExecStart naming the installed program. The file in deploy/ names the default
# prefix's, /usr/local/bin/riometer-logger.
set(default_program "ExecStart=/usr/local/bin/riometer-logger")
file(READ "${RIOMETER_SERVICE_SOURCE}" service)
string(FIND "${service}" "${default_program}\n" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${RIOMETER_SERVICE_SOURCE} has no line ${default_program}")
endif()
string(REPLACE "${default_program}\n" "ExecStart=${CMAKE_INSTALL_PREFIX}/${RIOMETER_INSTALL_BINDIR}/riometer-logger\n"
  service "${service}")
file(WRITE "${RIOMETER_SERVICE_STAGED}" "${service}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE FILES "${RIOMETER_SERVICE_STAGED}")
