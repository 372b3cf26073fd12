# What every target of the project shares: its warnings, the way it reaches headers, and a check of both run
# once all targets exist.

# The warnings every target of the project is built with. An interface target rather than global options,
# so that they reach the project's own code, Qt's generated moc files included, and nothing else.
add_library(programmateur_warnings INTERFACE)
target_compile_options(programmateur_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual>)

# programmateur_check_targets(<directory>): fails the configuration for a target, in <directory> or below,
# that is built from sources but does not link programmateur_warnings, or that has a folder of the sources as
# an include directory (programmateur_headers is the way to reach headers), so that a new target cannot miss
# the warnings nor reach every folder.
function(programmateur_check_targets directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        get_target_property(libraries ${target} LINK_LIBRARIES)
        if(NOT programmateur_warnings IN_LIST libraries)
            message(FATAL_ERROR "${target} (${directory}) does not link programmateur_warnings: add "
                                "target_link_libraries(${target} PRIVATE programmateur_warnings)")
        endif()
        get_property(unlinked GLOBAL PROPERTY PROGRAMMATEUR_HEADERS_UNLINKED)
        if(unlinked)
            continue()
        endif()
        get_target_property(private_directories ${target} INCLUDE_DIRECTORIES)
        get_target_property(public_directories ${target} INTERFACE_INCLUDE_DIRECTORIES)
        foreach(include_directory IN LISTS private_directories public_directories)
            string(FIND "${include_directory}" "${PROJECT_SOURCE_DIR}" in_sources)
            string(FIND "${include_directory}" "${PROJECT_BINARY_DIR}" in_build)
            if(in_sources GREATER_EQUAL 0 AND in_build EQUAL -1)
                message(FATAL_ERROR "${target} (${directory}) has ${include_directory} as an include "
                                    "directory: reach a folder's headers with "
                                    "programmateur_headers(${target} ...)")
            endif()
        endforeach()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        programmateur_check_targets(${subdirectory})
    endforeach()
endfunction()

# programmateur_headers(<target> <PUBLIC|PRIVATE> <folder>): makes "<folder>/name.h" reachable from <target>
# (PRIVATE) or also from every target that links it (PUBLIC), and from no other target. The include
# directory is one made in the build tree that holds nothing but a link named <folder> to that folder of the
# sources, so that a target reaches the headers of the libraries it links and no others. It never directly
# holds a header, so that it cannot hide a system header such as <time.h>.
function(programmateur_headers target scope folder)
    string(REPLACE "/" "_" root_name ${folder})
    set(root ${PROJECT_BINARY_DIR}/include/${root_name})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC RESULT failed)
    if(failed)
        # A system without symbolic links builds on, with every folder of the sources reachable.
        message(WARNING "No link for ${folder} (${failed}): ${target} sees every folder of the sources")
        set(root ${PROJECT_SOURCE_DIR})
        set_property(GLOBAL PROPERTY PROGRAMMATEUR_HEADERS_UNLINKED ON)
    endif()
    target_include_directories(${target} ${scope} ${root})
endfunction()
