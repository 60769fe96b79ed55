# The maker's recipe ids (LUMO_K5_MAKER_RECIPES): none, or exactly four different non-empty
# ids, comma-separated. The program reads them by position (the first two end at node "521",
# the last two at node "36"), so a missing or extra entry would pair an id with the wrong node
# and download the wrong artifact as the final video: configuring stops instead.
# Included by CMakeLists.txt; also runs alone: cmake -DLUMO_K5_MAKER_RECIPES=... -P this file.
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.16)
endif()
if(NOT "${LUMO_K5_MAKER_RECIPES}" STREQUAL "")
    set(k5_maker_ok TRUE)
    if("${LUMO_K5_MAKER_RECIPES}" MATCHES ";")
        set(k5_maker_ok FALSE)
    endif()
    string(REPLACE "," ";" k5_maker_entries "${LUMO_K5_MAKER_RECIPES}")
    list(LENGTH k5_maker_entries k5_maker_count)
    if(NOT k5_maker_count EQUAL 4)
        set(k5_maker_ok FALSE)
    endif()
    set(k5_maker_seen "")
    foreach(k5_maker_entry IN LISTS k5_maker_entries)
        string(STRIP "${k5_maker_entry}" k5_maker_id)
        if(k5_maker_id STREQUAL "" OR k5_maker_id IN_LIST k5_maker_seen)
            set(k5_maker_ok FALSE)
        endif()
        list(APPEND k5_maker_seen "${k5_maker_id}")
    endforeach()
    if(NOT k5_maker_ok)
        message(FATAL_ERROR
            "LUMO_K5_MAKER_RECIPES must name exactly four different recipe ids, comma-separated "
            "(two ending at node 521, then two at node 36), or be empty; it is "
            "\"${LUMO_K5_MAKER_RECIPES}\".")
    endif()
endif()
