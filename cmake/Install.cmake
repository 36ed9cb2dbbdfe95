# What `cmake --install` puts where. Every folder is a setting of its own, relative to the install prefix
# (which `--prefix` may change at install time) or absolute, so that the same rules make the system layout
# (prefix /usr) and the user's (prefix ~/.local, the plug-ins in ~/.vst3 and ~/.lv2). DESTDIR is honoured
# throughout. Nothing is stripped here; `cmake --install --strip` strips the programs and the plug-ins'
# shared objects.
include(GNUInstallDirs)

set(ORVALEN_INSTALL_VST3_DIR "lib/vst3" CACHE STRING
    "Where Orvalen.vst3 is installed, relative to the install prefix or absolute")
set(ORVALEN_INSTALL_LV2_DIR "lib/lv2" CACHE STRING
    "Where Orvalen.lv2 is installed, relative to the install prefix or absolute")
set(ORVALEN_INSTALL_VST3_PRESETS_DIR "share/vst3/presets/TOLV/Orvalen" CACHE STRING
    "Where the factory .vstpreset files are installed, relative to the install prefix or absolute")

# Folders the install makes are 0755 whatever the umask; files are 0644, programs and shared objects 0755.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(ORVALEN_DATA_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(ORVALEN_PROGRAM_PERMISSIONS ${ORVALEN_DATA_PERMISSIONS} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)

# Strips the ELF files under the installed path `path` (a folder setting's value joined with a name) when
# the install is asked to strip, as install(TARGETS) does for its own files. `path` is taken relative to
# the prefix given at install time unless it is absolute.
function(orvalen_install_strip path)
    if(NOT CMAKE_STRIP)
        return()
    endif()
    install(CODE "
        set(path \"${path}\")
        if(NOT IS_ABSOLUTE \"\${path}\")
            set(path \"\${CMAKE_INSTALL_PREFIX}/\${path}\")
        endif()
        if(CMAKE_INSTALL_DO_STRIP)
            set(elfFiles \"\$ENV{DESTDIR}\${path}\")
            if(IS_DIRECTORY \"\$ENV{DESTDIR}\${path}\")
                file(GLOB_RECURSE elfFiles \"\$ENV{DESTDIR}\${path}/*.so\")
            endif()
            foreach(file IN LISTS elfFiles)
                execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${file}\" COMMAND_ERROR_IS_FATAL ANY)
            endforeach()
        endif()")
endfunction()

# The bundles as the build leaves them: the LV2 after its manifest is mended and its presets written.
install(DIRECTORY "${ORVALEN_VST3_BUNDLE}/"
    DESTINATION "${ORVALEN_INSTALL_VST3_DIR}/Orvalen.vst3"
    FILE_PERMISSIONS ${ORVALEN_DATA_PERMISSIONS}
    PATTERN "*.so" PERMISSIONS ${ORVALEN_PROGRAM_PERMISSIONS})
orvalen_install_strip("${ORVALEN_INSTALL_VST3_DIR}/Orvalen.vst3")

install(DIRECTORY "${ORVALEN_LV2_BUNDLE}/"
    DESTINATION "${ORVALEN_INSTALL_LV2_DIR}/Orvalen.lv2"
    FILE_PERMISSIONS ${ORVALEN_DATA_PERMISSIONS}
    PATTERN "*.so" PERMISSIONS ${ORVALEN_PROGRAM_PERMISSIONS})
orvalen_install_strip("${ORVALEN_INSTALL_LV2_DIR}/Orvalen.lv2")

install(DIRECTORY "${ORVALEN_VST3_PRESETS}/"
    DESTINATION "${ORVALEN_INSTALL_VST3_PRESETS_DIR}"
    FILE_PERMISSIONS ${ORVALEN_DATA_PERMISSIONS}
    FILES_MATCHING PATTERN "*.vstpreset")

# JUCE names the app after the product; installed, it is the lower-case command the README names.
install(PROGRAMS "$<TARGET_FILE:Orvalen_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME orvalen
    PERMISSIONS ${ORVALEN_PROGRAM_PERMISSIONS})
orvalen_install_strip("${CMAKE_INSTALL_BINDIR}/orvalen")

install(TARGETS orvalen-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" PERMISSIONS ${ORVALEN_PROGRAM_PERMISSIONS})
