# The one way the tests and the benchmarks list their programs:
#   quorvel_add_programs(NAMES <name>... [SOURCE <file>] [LIBRARIES <lib>...]
#                        [DEFINITIONS <definition>...])
# builds every named program from <name>.cpp in the calling folder (or from SOURCE, the one file
# they share), linked with the build settings and LIBRARIES, compiled with DEFINITIONS.
function(quorvel_add_programs)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "SOURCE" "NAMES;LIBRARIES;DEFINITIONS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_NAMES)
        message(FATAL_ERROR "quorvel_add_programs: NAMES <name>... expected, "
                            "got ${arg_UNPARSED_ARGUMENTS}")
    endif()
    foreach(name IN LISTS arg_NAMES)
        if(arg_SOURCE)
            add_executable(${name} ${arg_SOURCE})
        else()
            add_executable(${name} ${name}.cpp)
        endif()
        target_link_libraries(${name} PRIVATE quorvel_build_settings ${arg_LIBRARIES})
        if(arg_DEFINITIONS)
            target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
        endif()
    endforeach()
endfunction()
