# Runs each of the |-separated PROGRAMS with the switches in $BENCH_ARGS; stops at the first failure.
string(REPLACE "|" ";" programs "${PROGRAMS}")
separate_arguments(args UNIX_COMMAND "$ENV{BENCH_ARGS}")
if(CHECK_BUILD)
    message(WARNING "This tree is configured with LUMO_CI, which builds the benchmark programs "
                    "unoptimised: their figures are not the program's. Measure in a tree "
                    "configured without LUMO_CI.")
endif()
if(NOT programs)
    message(STATUS "No benchmark programs")
endif()
foreach(program IN LISTS programs)
    message(STATUS "${program} ${args}")
    execute_process(COMMAND ${program} ${args} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${program} failed: ${result}")
    endif()
endforeach()
