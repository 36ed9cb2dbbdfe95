# The Debian binary package, made by CPack's DEB generator from the install rules with the prefix /usr:
# `cpack` in the build folder (`make package`) leaves orvalen_<version>_<arch>.deb there.
set(ORVALEN_PACKAGING_DIR "${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian")

# The shared-library dependencies dpkg-shlibdeps computes are those of the release the package is built
# on, so the package is for that release only. Its version says which: 1.0.0+deb12 or 1.0.0+deb13. The
# later release's build is then newer than the earlier's, so that after an upgrade of the system apt
# takes the package built there as an upgrade rather than as the version already installed.
cmake_host_system_information(RESULT distributionId QUERY DISTRIB_ID)
cmake_host_system_information(RESULT distributionVersion QUERY DISTRIB_VERSION_ID)
cmake_host_system_information(RESULT distributionCodename QUERY DISTRIB_VERSION_CODENAME)
set(ORVALEN_PACKAGE_VERSION "${ORVALEN_VERSION}")
set(ORVALEN_PACKAGE_DISTRIBUTION unstable)
set(debianRelease)
if(distributionId STREQUAL "debian" AND distributionVersion MATCHES "^([0-9]+)")
    set(debianRelease "${CMAKE_MATCH_1}")
    string(APPEND ORVALEN_PACKAGE_VERSION "+deb${debianRelease}")
    set(ORVALEN_PACKAGE_DISTRIBUTION "${distributionCodename}")
endif()

# Debian's changelog, copyright and lintian overrides go only into the package: a component that a plain
# `cmake --install` leaves out. The changelog is compressed as Debian wants it, without a time stamp, so the same sources
# give the same package.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ORVALEN_PACKAGING_DIR}/changelog.in")
configure_file("${ORVALEN_PACKAGING_DIR}/changelog.in" "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog" @ONLY)
execute_process(COMMAND gzip -9 --no-name --force --keep "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog"
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${ORVALEN_PACKAGING_DIR}/copyright" "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz"
    DESTINATION share/doc/orvalen
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT debian EXCLUDE_FROM_ALL)
# Debian 12's lintian knows neither the finding overridden there nor AppStream 1.0's homepage check, and
# would take the override for an error.
if(NOT debianRelease OR debianRelease GREATER_EQUAL 13)
    install(FILES "${ORVALEN_PACKAGING_DIR}/lintian-overrides" DESTINATION share/lintian/overrides RENAME orvalen
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
# Everything the install rules install, then the package's own component.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_CURRENT_BINARY_DIR};Orvalen;ALL;/"
                                 "${CMAKE_CURRENT_BINARY_DIR};Orvalen;debian;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The programs and the plug-ins' shared objects, through the install rules' --strip.
set(CPACK_STRIP_FILES TRUE)

set(CPACK_PACKAGE_NAME orvalen)
set(CPACK_PACKAGE_VENDOR "${ORVALEN_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${ORVALEN_PACKAGE_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "guitar to pipe organ effect (VST3, LV2 and standalone)")
set(CPACK_PACKAGE_DESCRIPTION_FILE "${ORVALEN_PACKAGING_DIR}/description")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A domain that can never be registered, since the project has no mail address of its own yet.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TOLV <orvalen@tolv.invalid>")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The shared libraries the binaries are linked with, as dpkg-shlibdeps finds them. JUCE and the app open
# some libraries with dlopen, which it cannot see: JUCE's windows need libX11 and do without the rest
# (shared-memory images, cursors, several screens, screen-saver control); the app plays through ALSA when
# no JACK library is there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libxext6, libxcursor1, libxinerama1, libxrandr2, libxss1, libjack-jackd2-0 | libjack-0.125")

include(CPack)
