# lumo_add_library(<name> <sources>... [OWN_PCH] [PRECOMPILE <headers>...])
# Makes the static library lumo_<name> from one src/ folder. Its sources include headers as
# "<folder>/<Type>.h" from the src/ root. The precompiled header holds the Qt Core headers
# nearly every file uses; PRECOMPILE adds a folder's own heavy ones (<QWidget>, ...). OWN_PCH
# is for a library whose compile definitions differ (GCC refuses a header made without them).
function(lumo_add_library name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "OWN_PCH" "" "PRECOMPILE")
    if(NOT ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "lumo_add_library(${name}) needs at least one source")
    endif()
    set(target lumo_${name})
    add_library(${target} STATIC ${ARG_UNPARSED_ARGUMENTS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC Qt6::Core)
    # Folders that precompile only the common headers share one header: each copy is over
    # 100 MB on disk and several seconds of compiling.
    if(ARG_PRECOMPILE OR ARG_OWN_PCH)
        target_precompile_headers(${target} PRIVATE <QHash> <QList> <QObject> <QString>
                                  ${ARG_PRECOMPILE})
    else()
        get_property(shared GLOBAL PROPERTY LUMO_SHARED_PCH)
        if(shared)
            target_precompile_headers(${target} REUSE_FROM ${shared})
        else()
            target_precompile_headers(${target} PRIVATE <QHash> <QList> <QObject> <QString>)
            set_property(GLOBAL PROPERTY LUMO_SHARED_PCH ${target})
        endif()
    endif()
endfunction()
