# Runs first in an install: notes in KA_VEX_FOLDERS_MADE each folder of KA_VEX_FOLDERS (relative
# to the install prefix), and each above it, that does not exist yet; install_record.cmake writes
# them down at the end, for the uninstall, which removes the folders this install made and no
# other.
set(KA_VEX_FOLDERS_MADE "")
foreach(folder IN LISTS KA_VEX_FOLDERS)
    set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
    while(NOT IS_DIRECTORY "${path}")
        list(APPEND KA_VEX_FOLDERS_MADE "${path}")
        get_filename_component(parent "${path}" DIRECTORY)
        if(parent STREQUAL path)
            break()
        endif()
        set(path "${parent}")
    endwhile()
endforeach()
list(REMOVE_DUPLICATES KA_VEX_FOLDERS_MADE)
