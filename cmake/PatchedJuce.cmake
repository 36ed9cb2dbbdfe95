# JUCE 8 with our own fixes to its module sources. The installed JUCE package is found as CMake would
# find it, its module sources are copied into the build tree, every patch in patches/juce is applied
# to that copy in name order, and JUCE's package file is read with the copy in place of the installed
# modules. The installed JUCE itself is never changed. The copy is made again whenever the JUCE found
# or a patch changes.

set(ORVALEN_JUCE_PATCH_DIR "${PROJECT_SOURCE_DIR}/patches/juce")
set(ORVALEN_JUCE_COPY_DIR "${CMAKE_BINARY_DIR}/juce")

# JUCE's package file, from the prefixes CMake searches for packages: CMAKE_PREFIX_PATH, then the
# system's. It is kept in the cache, so that a build that configures itself again finds the same JUCE.
if(NOT EXISTS "${ORVALEN_JUCE_CONFIG}")
    set(prefixes ${CMAKE_PREFIX_PATH} $ENV{CMAKE_PREFIX_PATH} /usr/local /usr)
    string(REPLACE ":" ";" prefixes "${prefixes}")
    set(found "")
    foreach(prefix IN LISTS prefixes)
        file(GLOB candidates "${prefix}/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-8.*/JUCEConfig.cmake"
                             "${prefix}/lib/cmake/JUCE-8.*/JUCEConfig.cmake")
        if(candidates)
            list(GET candidates 0 found)
            break()
        endif()
    endforeach()
    if(NOT found)
        message(FATAL_ERROR "JUCE 8 was not found (no JUCEConfig.cmake under ${prefixes}). Run scripts/bootstrap.sh.")
    endif()
    set(ORVALEN_JUCE_CONFIG "${found}" CACHE FILEPATH "The package file of the JUCE whose modules are patched" FORCE)
endif()
set(juceConfig "${ORVALEN_JUCE_CONFIG}")
get_filename_component(juceConfigDir "${juceConfig}" DIRECTORY)

file(READ "${juceConfig}" configText)
if(NOT configText MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message(FATAL_ERROR "${juceConfig} does not say where JUCE's modules are.")
endif()
set(installedModules "${CMAKE_MATCH_1}")

file(GLOB patches CONFIGURE_DEPENDS "${ORVALEN_JUCE_PATCH_DIR}/*.patch")
list(SORT patches)
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches} "${juceConfig}")

set(stamp "${juceConfig}\n${installedModules}\n")
foreach(patch IN LISTS patches)
    file(SHA256 "${patch}" hash)
    string(APPEND stamp "${patch} ${hash}\n")
endforeach()
set(stampFile "${ORVALEN_JUCE_COPY_DIR}/stamp")
if(EXISTS "${stampFile}")
    file(READ "${stampFile}" previousStamp)
else()
    set(previousStamp "")
endif()

if(NOT previousStamp STREQUAL stamp)
    find_program(ORVALEN_PATCH patch REQUIRED)
    # The copy keeps the installed files' times. A file that the previous patches changed and the present
    # ones do not is then older than the objects compiled from its patched text, and the build would keep
    # those; such files are dated now instead. Which files the patches change is kept beside the copy.
    set(patchedListFile "${ORVALEN_JUCE_COPY_DIR}/patched-files")
    set(previouslyPatched "")
    if(EXISTS "${patchedListFile}")
        file(STRINGS "${patchedListFile}" previouslyPatched)
    endif()
    file(REMOVE_RECURSE "${ORVALEN_JUCE_COPY_DIR}")
    file(COPY "${installedModules}/" DESTINATION "${ORVALEN_JUCE_COPY_DIR}/modules")
    foreach(patchedFile IN LISTS previouslyPatched)
        if(EXISTS "${ORVALEN_JUCE_COPY_DIR}/modules/${patchedFile}")
            file(TOUCH_NOCREATE "${ORVALEN_JUCE_COPY_DIR}/modules/${patchedFile}")
        endif()
    endforeach()
    set(patchedFiles "")
    foreach(patch IN LISTS patches)
        get_filename_component(patchName "${patch}" NAME)
        # No fuzz: a patch whose context moved is refused rather than applied somewhere near.
        execute_process(COMMAND "${ORVALEN_PATCH}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
                                -d "${ORVALEN_JUCE_COPY_DIR}/modules" -i "${patch}"
                        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            file(REMOVE_RECURSE "${ORVALEN_JUCE_COPY_DIR}")
            message(FATAL_ERROR "The JUCE patch ${patchName} does not apply to the JUCE modules in "
                                "${installedModules}. It was written for JUCE 8.0.6 as Debian ships it; "
                                "rework it for this JUCE or remove it.\n${output}")
        endif()
        message(STATUS "Applied the JUCE patch ${patchName}")
        file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ b/")
        foreach(target IN LISTS targets)
            string(REGEX REPLACE "^\\+\\+\\+ b/([^\t\r]*).*$" "\\1" target "${target}")
            list(APPEND patchedFiles "${target}")
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES patchedFiles)
    list(JOIN patchedFiles "\n" patchedText)
    file(WRITE "${patchedListFile}" "${patchedText}\n")

    # The package file with the copy for the installed modules; everything else it includes stays where
    # it is installed.
    string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${juceConfigDir}" configText "${configText}")
    string(REPLACE "${installedModules}" "${ORVALEN_JUCE_COPY_DIR}/modules" configText "${configText}")
    file(WRITE "${ORVALEN_JUCE_COPY_DIR}/package/JUCEConfig.cmake" "${configText}")
    file(COPY "${juceConfigDir}/JUCEConfigVersion.cmake" DESTINATION "${ORVALEN_JUCE_COPY_DIR}/package")
    file(WRITE "${stampFile}" "${stamp}")
endif()

find_package(JUCE CONFIG REQUIRED PATHS "${ORVALEN_JUCE_COPY_DIR}/package" NO_DEFAULT_PATH)
if(NOT JUCE_VERSION MATCHES "^8\\.")
    message(FATAL_ERROR "Orvalen needs JUCE 8, but found JUCE ${JUCE_VERSION}. Run scripts/bootstrap.sh.")
endif()
