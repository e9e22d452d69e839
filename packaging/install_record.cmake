# Runs last in an install: writes KA_VEX_RECORD for the uninstall target, one line per file the
# install put down ("file PATH") and per folder it made ("folder PATH"), the paths as on the disk
# ($DESTDIR included). The staging install of cpack writes nothing: an uninstall must never take
# its paths for the system's.
if("$ENV{DESTDIR}" MATCHES "/_CPack_Packages/")
    return()
endif()
set(lines "")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    string(APPEND lines "file $ENV{DESTDIR}${file}\n")
endforeach()
foreach(folder IN LISTS KA_VEX_FOLDERS_MADE)
    string(APPEND lines "folder ${folder}\n")
endforeach()
file(WRITE "${KA_VEX_RECORD}" "${lines}")
