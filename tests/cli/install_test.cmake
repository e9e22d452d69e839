# Installs the built tree into a fresh prefix, checks what stands there, removes it with the
# uninstall target, and checks that nothing is left. The build tree's own install record is put
# back afterwards, so that the test does not stand in for a real install.
#   cmake -DBUILD_DIR=... -P install_test.cmake
set(prefix "${BUILD_DIR}/install-test/prefix")
set(record "${BUILD_DIR}/install_record.txt")
set(saved "${BUILD_DIR}/install-test/record.saved")
file(REMOVE_RECURSE "${BUILD_DIR}/install-test")
file(MAKE_DIRECTORY "${BUILD_DIR}/install-test")
if(EXISTS "${record}")
    file(RENAME "${record}" "${saved}")
endif()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${result}):\n${out}${err}")
    endif()
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
set(expected bin/ka-vex lib/systemd/system/ka-vex.service lib/systemd/system/ka-vex.timer
    share/doc/ka-vex/README.md share/doc/ka-vex/changelog.gz share/doc/ka-vex/copyright
    share/doc/ka-vex/examples/bases.example share/doc/ka-vex/examples/ka-vex.cron
    share/man/man1/ka-vex.1.gz)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "The install put down:\n  ${installed}\nwanted:\n  ${expected}")
endif()

# The service and the cron line run the program where the install put it.
foreach(file lib/systemd/system/ka-vex.service share/doc/ka-vex/examples/ka-vex.cron)
    file(READ "${prefix}/${file}" text)
    if(NOT text MATCHES "[= ]${prefix}/bin/ka-vex --each /etc/ka-vex/bases")
        message(FATAL_ERROR "${file} does not run ${prefix}/bin/ka-vex --each:\n${text}")
    endif()
endforeach()

run(${CMAKE_COMMAND} --build "${BUILD_DIR}" --target uninstall)
set(left "")
if(EXISTS "${BUILD_DIR}/install-test/prefix")
    file(GLOB_RECURSE left LIST_DIRECTORIES true "${BUILD_DIR}/install-test/*")
    list(REMOVE_ITEM left "${saved}")
endif()
if(EXISTS "${saved}")
    file(RENAME "${saved}" "${record}")
endif()
if(left OR EXISTS "${prefix}")
    message(FATAL_ERROR "The uninstall left: ${prefix} ${left}")
endif()
file(REMOVE_RECURSE "${BUILD_DIR}/install-test")
message(STATUS "Installed ${expected} and removed it all")
