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
set(ORVALEN_INSTALL_VST3_PRESETS_DIR "share/vst3/${ORVALEN_VST3_PRESETS_SUBDIR}" CACHE STRING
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

# The desktop entry starts the installed app by its absolute path, worked out at install time from the
# prefix then given: a desktop's PATH may lack the folder (~/.local/bin, for one).
install(CODE "set(ORVALEN_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/source/standalone/orvalen.desktop.in\")
              set(ORVALEN_DESKTOP_ENTRY \"${CMAKE_CURRENT_BINARY_DIR}/install/orvalen.desktop\")
              set(ORVALEN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
              set(ORVALEN_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(CODE [[
    set(ORVALEN_EXEC "${ORVALEN_BINDIR}/orvalen")
    if(NOT IS_ABSOLUTE "${ORVALEN_EXEC}")
        set(ORVALEN_EXEC "${CMAKE_INSTALL_PREFIX}/${ORVALEN_EXEC}")
    endif()
    # A desktop entry's Exec would need these escaped twice over; no install folder needs them.
    if(ORVALEN_EXEC MATCHES "[\"`$\\]")
        message(FATAL_ERROR "The app's install path ${ORVALEN_EXEC} holds a quote, a backquote, a dollar or a backslash, which a desktop entry cannot name")
    endif()
    if(NOT ORVALEN_EXEC MATCHES "^[A-Za-z0-9/._+-]+$")
        set(ORVALEN_EXEC "\"${ORVALEN_EXEC}\"")
    endif()
    configure_file("${ORVALEN_DESKTOP_TEMPLATE}" "${ORVALEN_DESKTOP_ENTRY}" @ONLY)
    set(datadir "${ORVALEN_DATADIR}")
    if(NOT IS_ABSOLUTE "${datadir}")
        set(datadir "${CMAKE_INSTALL_PREFIX}/${datadir}")
    endif()
    file(INSTALL "${ORVALEN_DESKTOP_ENTRY}" DESTINATION "${datadir}/applications"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
]])

install(FILES source/standalone/orvalen.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
    PERMISSIONS ${ORVALEN_DATA_PERMISSIONS})
configure_file(source/standalone/com.tolv.orvalen.metainfo.xml.in
               "${CMAKE_CURRENT_BINARY_DIR}/install/com.tolv.orvalen.metainfo.xml" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/install/com.tolv.orvalen.metainfo.xml"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" PERMISSIONS ${ORVALEN_DATA_PERMISSIONS})

# The manual pages are made in the build from the built programs' --help, so they always say what the
# programs do. They are installed compressed, as Debian's policy has them and as man reads them anyway:
# the same files serve the user install and the package.
find_program(ORVALEN_HELP2MAN help2man REQUIRED)
find_program(ORVALEN_GZIP gzip REQUIRED)
set(ORVALEN_MANUAL_PAGES)
# orvalen-render's help lists the places it looks for the plug-in with this user's real paths, and the
# build's own bundle first when it is the build's own program. So help2man runs a copy outside the build's
# output folders, in a home of /HOME, which the page then names as ~.
function(orvalen_add_manual_page target name description)
    set(page "${CMAKE_BINARY_DIR}/man/${name}.1")
    set(copy "${CMAKE_BINARY_DIR}/man/program/${name}")
    add_custom_command(OUTPUT "${page}.gz"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man/program"
        COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${target}>" "${copy}"
        # help2man hands the program's path to a shell unquoted, so it runs the copy by its bare name from
        # beside it: a clone whose path holds a space still gets its pages.
        COMMAND "${CMAKE_COMMAND}" -E chdir "${CMAKE_BINARY_DIR}/man/program" "${CMAKE_COMMAND}" -E env HOME=/HOME
                "${ORVALEN_HELP2MAN}" --no-info --section=1 "--version-string=${name} ${ORVALEN_VERSION}"
                "--name=${description}" "--output=${page}" "./${name}"
        COMMAND sed -i "s|/HOME/|~/|g" "${page}"
        COMMAND "${CMAKE_COMMAND}" -E rm -f "${copy}"
        COMMAND "${ORVALEN_GZIP}" -9nf "${page}"
        DEPENDS ${target}
        VERBATIM)
    set(ORVALEN_MANUAL_PAGES ${ORVALEN_MANUAL_PAGES} "${page}.gz" PARENT_SCOPE)
endfunction()
orvalen_add_manual_page(Orvalen_Standalone orvalen "play a clean electric guitar through a pipe organ, live")
orvalen_add_manual_page(orvalen-render orvalen-render "render audio files through the Orvalen plug-in")
add_custom_target(orvalen_manual_pages ALL DEPENDS ${ORVALEN_MANUAL_PAGES})
install(FILES ${ORVALEN_MANUAL_PAGES} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" PERMISSIONS ${ORVALEN_DATA_PERMISSIONS})
