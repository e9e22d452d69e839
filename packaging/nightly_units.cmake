# The files of nightly use written for a program's path: the systemd service and timer and the
# cron example, from their templates beside this file. Included by the install and by the test
# that verifies the units.
#   ka_vex_write_nightly(PROGRAM OUTPUT_FOLDER)
set(KA_VEX_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")
function(ka_vex_write_nightly program output_folder)
    set(KA_VEX_PROGRAM "${program}")
    configure_file("${KA_VEX_PACKAGING_DIR}/ka-vex.service.in" "${output_folder}/ka-vex.service"
                   @ONLY)
    configure_file("${KA_VEX_PACKAGING_DIR}/ka-vex.timer" "${output_folder}/ka-vex.timer"
                   COPYONLY)
    configure_file("${KA_VEX_PACKAGING_DIR}/ka-vex.cron.in" "${output_folder}/ka-vex.cron" @ONLY)
endfunction()
