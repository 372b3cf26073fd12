# What the Windows build adds: the files a deployed program needs beside it, and, when cross-built, the
# tests run under Wine.

# The compiler's runtime DLLs that every program built here loads, copied into runtime/ of the build and
# stripped there: libstdc++ comes with 23 MB of symbols.
set(PROGRAMMATEUR_RUNTIME_DLLS)
if(NOT MSVC)
    set(runtime_dir ${CMAKE_BINARY_DIR}/runtime)
    file(MAKE_DIRECTORY ${runtime_dir})
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "The compiler's runtime ${dll} was not found")
        endif()
        file(COPY_FILE ${path} ${runtime_dir}/${dll} ONLY_IF_DIFFERENT)
        if(CMAKE_STRIP)
            execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded ${runtime_dir}/${dll})
        endif()
        list(APPEND PROGRAMMATEUR_RUNTIME_DLLS ${runtime_dir}/${dll})
    endforeach()
endif()

# programmateur_install_windows_runtime(): installs, beside the program, the Qt DLLs, the platform plugins
# (the desktop one and offscreen, for runs without a display), the native style and the runtime DLLs.
# Qt finds the plugins in the folders platforms/ and styles/ beside the program.
function(programmateur_install_windows_runtime)
    foreach(module Core Gui Widgets SerialPort)
        install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION .)
    endforeach()
    install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> $<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin>
            DESTINATION platforms)
    install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
    install(FILES ${PROGRAMMATEUR_RUNTIME_DLLS} DESTINATION .)
endfunction()

if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
    # Every test program runs under Wine through scripts/wine-run, in a Wine prefix of this build that the
    # tests' fixture makes afresh once per run. The DLLs are found where they are: wine-run puts the folders
    # of PROGRAMMATEUR_WINE_DLL_DIRS (Linux paths, separated by colons) on the program's PATH. Qt's plugins
    # come from QT_PLUGIN_PATH, in Windows form: drive Z: is the Linux root.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run)
    set(PROGRAMMATEUR_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
    get_filename_component(qt_bin ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS} ABSOLUTE)
    get_filename_component(qt_plugins ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS} ABSOLUTE)
    string(REPLACE "/" "\\" qt_plugins "Z:${qt_plugins}")
    # The zone of a program under Wine is the one of TZ as it starts: UTC unless a test says otherwise.
    set(PROGRAMMATEUR_WINE_ENVIRONMENT TZ=UTC WINEPREFIX=${PROGRAMMATEUR_WINE_PREFIX} WINEDEBUG=-all
                                       PROGRAMMATEUR_WINE_DLL_DIRS=${qt_bin}:${CMAKE_BINARY_DIR}/runtime
                                       QT_PLUGIN_PATH=${qt_plugins})
endif()
