# cmake -DCOMMANDS=<compile_commands.json> -DSOURCES=<source tree> -DFOLDER=<folder> -DUNREACHABLE=<folder>
#       -DPROBE=<file.cpp> -P layer_probe.cmake
# Preprocesses, with the flags of a file of FOLDER, first a header of FOLDER, which must be found, then a
# header of UNREACHABLE, which must not be found. Fails otherwise.
cmake_minimum_required(VERSION 3.25)

# The compile command of FOLDER's first file, with its directory.
file(READ ${COMMANDS} commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON file GET "${commands}" ${index} file)
    if(file MATCHES "^${SOURCES}/${FOLDER}/[^/]+\\.cpp$")
        string(JSON command GET "${commands}" ${index} command)
        string(JSON directory GET "${commands}" ${index} directory)
        break()
    endif()
endforeach()
if(NOT DEFINED command)
    message(FATAL_ERROR "No file of ${FOLDER} in ${COMMANDS}")
endif()

# The same command preprocessing the probe instead, which is enough to resolve its includes.
separate_arguments(arguments UNIX_COMMAND "${command}")
set(probe_command)
set(skip_next OFF)
foreach(argument IN LISTS arguments)
    if(skip_next)
        set(skip_next OFF)
    elseif(argument STREQUAL "-o")
        set(skip_next ON)
    elseif(NOT argument STREQUAL "-c" AND NOT argument STREQUAL file)
        list(APPEND probe_command "${argument}")
    endif()
endforeach()
list(APPEND probe_command -E -o ${PROBE}.i ${PROBE})

# compile(<header> <result> <output>): preprocesses a file that includes <header>.
function(compile header result output)
    file(WRITE ${PROBE} "#include \"${header}\"\n")
    execute_process(COMMAND ${probe_command} WORKING_DIRECTORY ${directory} RESULT_VARIABLE code
                    OUTPUT_VARIABLE text ERROR_VARIABLE text)
    set(${result} ${code} PARENT_SCOPE)
    set(${output} "${text}" PARENT_SCOPE)
endfunction()

# header_of(<folder> <variable>): the name, as included, of the first header of <folder>.
function(header_of folder variable)
    file(GLOB headers RELATIVE ${SOURCES} ${SOURCES}/${folder}/*.h)
    list(SORT headers)
    list(GET headers 0 header)
    set(${variable} ${header} PARENT_SCOPE)
endfunction()

header_of(${FOLDER} own)
compile(${own} code text)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "${own} is not found with the flags of ${file}:\n${text}")
endif()

header_of(${UNREACHABLE} other)
compile(${other} code text)
string(REGEX REPLACE "[.+]" "\\\\\\0" pattern "${other}")
if(code EQUAL 0 OR NOT text MATCHES "'${pattern}' file not found|${pattern}: No such file")
    message(FATAL_ERROR "${other} is reachable from ${FOLDER} (exit ${code}):\n${text}")
endif()
message(STATUS "${FOLDER} reaches ${own} and not ${other}")
