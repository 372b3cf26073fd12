# What every target of the project shares: its warnings, and a check run once all targets exist.

# The warnings every target of the project is built with. An interface target rather than global options,
# so that they reach the project's own code, Qt's generated moc files included, and nothing else.
add_library(programmateur_warnings INTERFACE)
target_compile_options(programmateur_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual>)

# programmateur_check_targets(<directory>): fails the configuration for a target, in <directory> or below,
# that is built from sources but does not link programmateur_warnings, so that a new target cannot miss them.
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
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        programmateur_check_targets(${subdirectory})
    endforeach()
endfunction()
