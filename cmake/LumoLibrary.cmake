# lumo_add_library(<name> <sources>... [PRECOMPILE <headers>...])
# Makes the static library lumo_<name> from one src/ folder. Its sources include headers as
# "<folder>/<Type>.h" from the src/ root. The precompiled header holds the Qt Core headers
# nearly every file uses; PRECOMPILE adds a folder's own heavy ones (<QWidget>, ...).
function(lumo_add_library name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "PRECOMPILE")
    if(NOT ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "lumo_add_library(${name}) needs at least one source")
    endif()
    set(target lumo_${name})
    add_library(${target} STATIC ${ARG_UNPARSED_ARGUMENTS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC Qt6::Core)
    target_precompile_headers(${target} PRIVATE <QHash> <QList> <QObject> <QString>
                              ${ARG_PRECOMPILE})
endfunction()
