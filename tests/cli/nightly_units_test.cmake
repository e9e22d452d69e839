# Writes the shipped systemd service and timer for the built program and has systemd-analyze
# verify them: any line it prints (an unknown key, a value it cannot parse, a program that is
# not there) fails the test. Without systemd-analyze the test is skipped.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPROGRAM=... -P nightly_units_test.cmake
find_program(analyze systemd-analyze)
if(NOT analyze)
    message(STATUS "systemd-analyze is not installed; the units are not verified")
    return()
endif()
include("${SOURCE_DIR}/packaging/nightly_units.cmake")
set(folder "${BUILD_DIR}/nightly-units-test")
file(REMOVE_RECURSE "${folder}")
ka_vex_write_nightly("${PROGRAM}" "${folder}")
execute_process(COMMAND "${analyze}" verify --man=no "${folder}/ka-vex.service"
                        "${folder}/ka-vex.timer"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify (exit status ${result}):\n${out}${err}")
endif()
file(REMOVE_RECURSE "${folder}")
message(STATUS "systemd-analyze verify finds nothing to say on ka-vex.service and ka-vex.timer")
