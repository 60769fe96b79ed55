# lumo_add_suites(<target>)
# Registers one test per GoogleTest suite of <target>, run as `<target> --gtest_filter=Suite.*`.
# A test per case started the program's libraries and an application once per case: with
# thousands of cases that start-up was a fifth of a two-core run. The suites are read from the
# built program when ctest starts, so a new case needs no new configure.
function(lumo_add_suites target)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    file(GENERATE OUTPUT ${script} CONTENT
"set(exe \"$<TARGET_FILE:${target}>\")
set(dir \"${CMAKE_CURRENT_BINARY_DIR}\")
set(listed 1)
if(EXISTS \"\${exe}\")
    execute_process(COMMAND \"\${exe}\" --gtest_list_tests WORKING_DIRECTORY \"\${dir}\"
        OUTPUT_VARIABLE out RESULT_VARIABLE listed ERROR_QUIET TIMEOUT 120)
endif()
if(NOT listed EQUAL 0)
    # Not built or not listable: a test that fails says so instead of a run that passes empty.
    add_test(${target}_cannot_list \"\${exe}\" --gtest_list_tests)
else()
    # Only suite names are needed; parameter notes may hold characters CMake lists split on.
    string(REGEX REPLACE \"[][;\\\\\\\\]\" \"_\" out \"\${out}\")
    string(REPLACE \"\\n\" \";\" lines \"\${out}\")
    foreach(line IN LISTS lines)
        if(line MATCHES \"^([^ #][^ ]*)\\\\.\")
            set(suite \"\${CMAKE_MATCH_1}\")
            # Two programs of one folder may both have a suite of this name.
            set(name \"\${suite}\")
            list(FIND lumo_suites_seen \"\${name}\" seen)
            if(NOT seen EQUAL -1)
                set(name \"${target}.\${suite}\")
            endif()
            list(APPEND lumo_suites_seen \"\${name}\")
            add_test(\"\${name}\" \"\${exe}\" \"--gtest_filter=\${suite}.*\")
            set_tests_properties(\"\${name}\" PROPERTIES WORKING_DIRECTORY \"\${dir}\"
                ENVIRONMENT QT_QPA_PLATFORM=offscreen)
        endif()
    endforeach()
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
