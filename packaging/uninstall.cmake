# Removes what the last install from this build tree put down, as KA_VEX_RECORD lists it (see
# install_record.cmake): every file, then every folder that install made, once it is empty,
# deepest first. A folder that holds anything else stays. Run as:
#   cmake -DKA_VEX_RECORD=BUILD/install_record.txt -P uninstall.cmake
if(NOT EXISTS "${KA_VEX_RECORD}")
    message(FATAL_ERROR "Nothing to remove: ${KA_VEX_RECORD} is missing (no install was made from "
                        "this build tree, or it was removed already)")
endif()
file(STRINGS "${KA_VEX_RECORD}" lines)
set(folders "")
foreach(line IN LISTS lines)
    if(line MATCHES "^file (.+)$")
        if(EXISTS "${CMAKE_MATCH_1}" OR IS_SYMLINK "${CMAKE_MATCH_1}")
            message(STATUS "Removing ${CMAKE_MATCH_1}")
            file(REMOVE "${CMAKE_MATCH_1}")
        endif()
    elseif(line MATCHES "^folder (.+)$")
        list(APPEND folders "${CMAKE_MATCH_1}")
    endif()
endforeach()
# In descending order a folder comes before the folder that holds it.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
    file(GLOB entries "${folder}/*" "${folder}/.*")
    if(IS_DIRECTORY "${folder}" AND NOT entries)
        message(STATUS "Removing ${folder}")
        file(REMOVE_RECURSE "${folder}")  # empty, as just seen
    endif()
endforeach()
file(REMOVE "${KA_VEX_RECORD}")
