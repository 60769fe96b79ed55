# lumo_precompile(<target> <key> <headers>...)
# Gives the target the precompiled header of <headers>, made once for all targets under one
# key: each copy is over 100 MB on disk and seconds of compiling. GCC refuses a header made
# under other compile definitions, so a key joins only targets whose definitions match.
function(lumo_precompile target key)
    get_property(shared GLOBAL PROPERTY LUMO_PCH_${key})
    if(shared)
        target_precompile_headers(${target} REUSE_FROM ${shared})
    else()
        target_precompile_headers(${target} PRIVATE ${ARGN})
        set_property(GLOBAL PROPERTY LUMO_PCH_${key} ${target})
    endif()
endfunction()

# Sources that keep a file-local name another source of their batch also has or calls; they
# compile alone. scripts/unity-check finds new ones. Paths from src/.
set(LUMO_UNITY_ALONE
    app/TabStrip.cpp
    diagnostics/formatcheck/FormatColours.cpp diagnostics/launch/LaunchRunner.cpp diagnostics/selftest/ClipModelChecks.cpp diagnostics/selftest/ClipPictureChecks.cpp diagnostics/selftest/LocalPlannersCheck.cpp
    editor/EditorModelDirectorPlan.cpp
    export/ExportJob.cpp
    k5/director/K5DirectorApply.cpp
    mcp/MCPLibraryTools.cpp mcp/MCPPerform.cpp mcp/MCPSearchMedia.cpp
    model/K5DirectorPlanProject.cpp
    platform/audio/PulseAudioDevice.cpp platform/av/AvFrameGrabber.cpp platform/av/AvGreyClip.cpp platform/av/AvVideoReader.cpp platform/av/DecodedFramePool.cpp platform/av/PictureBuffers.cpp platform/vision/FaceDetector.cpp)

# lumo_add_library(<name> <sources>... [OWN_PCH] [PRECOMPILE <headers>...])
# Makes the static library lumo_<name> from one src/ folder. Its sources include headers as
# "<folder>/<Type>.h" from the src/ root. The precompiled header holds the Qt Core headers
# nearly every file uses; PRECOMPILE adds a folder's own heavy ones (<QWidget>, ...). OWN_PCH
# is for a library whose compile definitions differ (GCC refuses a header made without them).
# Sources compile in batches of a few: alone, most of a file's time goes to instantiating and
# optimising the same Qt containers and project records as its neighbours.
function(lumo_add_library name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "OWN_PCH" "" "PRECOMPILE")
    if(NOT ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "lumo_add_library(${name}) needs at least one source")
    endif()
    set(target lumo_${name})
    add_library(${target} STATIC ${ARG_UNPARSED_ARGUMENTS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC Qt6::Core)
    set(common <QHash> <QList> <QObject> <QString>)
    if(ARG_PRECOMPILE OR ARG_OWN_PCH)
        target_precompile_headers(${target} PRIVATE ${common} ${ARG_PRECOMPILE})
    else()
        lumo_precompile(${target} libraries ${common})
    endif()
    # Sixteen sources to a batch: the headers every batch parses again made two batches of eight
    # a sixth slower than one of sixteen.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    # In a batch every source is an included file, and GCC then says a coroutine's frame "uses
    # the anonymous namespace" when it holds a lambda or a file-local type: the frame is the
    # function's own and never meets another unit, so the warning is moot there. (Types a
    # class's Impl holds are kept in a named namespace of their file all the same.)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    foreach(source IN LISTS ARG_UNPARSED_ARGUMENTS)
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        file(RELATIVE_PATH from_src ${PROJECT_SOURCE_DIR}/src ${path})
        if(from_src IN_LIST LUMO_UNITY_ALONE)
            set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()

# lumo_module(<target> <file name> <owner>)
# A module the program opens by path (platform/ModuleFile): <file name>.so in the build folder
# and in lib/lumo-k5 of the install tree, exporting only what it marks, and built with
# whatever uses <owner>.
function(lumo_module target file_name owner)
    include(GNUInstallDirs)
    set_target_properties(${target} PROPERTIES
        PREFIX "" OUTPUT_NAME ${file_name}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    add_dependencies(${owner} ${target})
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/lumo-k5)
endfunction()
