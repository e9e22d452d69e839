# Part of the install: the systemd service and timer go to lib/systemd/system below the prefix,
# where systemd looks for them (/usr/lib/systemd/system from the .deb, /usr/local/lib/systemd/system
# from a plain install), the cron example and an example list to the documents' examples. The
# service and the cron line name the program where this install puts it, so they are written
# here, for the prefix of this install (cpack's differs from the build tree's).
include("${KA_VEX_SOURCE_DIR}/packaging/nightly_units.cmake")
set(written "${KA_VEX_BINARY_DIR}/nightly")
ka_vex_write_nightly("${CMAKE_INSTALL_PREFIX}/${KA_VEX_BINDIR}/ka-vex" "${written}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     FILES "${written}/ka-vex.service" "${written}/ka-vex.timer")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KA_VEX_DOCDIR}/examples" TYPE FILE
     FILES "${written}/ka-vex.cron" "${KA_VEX_SOURCE_DIR}/packaging/bases.example")
