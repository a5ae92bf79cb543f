# Install rules and the Debian package (`make package`).
#
# The engine library is private to the programs: it sits in a folder of its
# own under the library path, outside the dynamic linker's search path, and
# the programs find it through their RUNPATH, relative to themselves, so an
# installed or merely unpacked tree works alike. Being private, it needs no
# versioned SONAME and no ldconfig run.
include(GNUInstallDirs)

set(PLENX_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/soundplenx)
set(PLENX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/soundplenx)
set(PLENX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/scripts/packaging)
# In the multiarch folder CPack sees no public library, so it writes no
# maintainer scripts calling ldconfig.
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(PLENX_ENGINE_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/soundplenx)
else()
    set(PLENX_ENGINE_DIR ${CMAKE_INSTALL_LIBDIR}/soundplenx)
endif()
set(PLENX_PACKAGE_MAINTAINER "Sound Plenx maintainers <maintainers@soundplenx.org>"
    CACHE STRING "The Debian package's Maintainer field: name and mail address")

set_target_properties(Server Client drelvix-devices drelvix-loudness soundplenx-asrun PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${PLENX_ENGINE_DIR}")
install(TARGETS Server Client drelvix-devices drelvix-loudness soundplenx-asrun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS drelvix LIBRARY DESTINATION ${PLENX_ENGINE_DIR} NAMELINK_SKIP)

install(FILES
    ${PLENX_PACKAGING_DIR}/soundplenx-console.desktop
    ${PLENX_PACKAGING_DIR}/soundplenx-player.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PLENX_PACKAGING_DIR}/soundplenx.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PLENX_PACKAGING_DIR}/plenx-player@.service
    DESTINATION lib/systemd/user)
# Prepares the console's folder from the samples below; the entries and the unit run it.
install(PROGRAMS ${PLENX_PACKAGING_DIR}/soundplenx-setup DESTINATION ${CMAKE_INSTALL_BINDIR})

# The sample folder an operator copies to ~/PlenxDemo (README, "Install").
install(PROGRAMS ${PROJECT_SOURCE_DIR}/demo/process.bat ${PROJECT_SOURCE_DIR}/demo/nice.bat
    DESTINATION ${PLENX_SHARE_DIR}/PlenxDemo)
install(FILES ${PLENX_PACKAGING_DIR}/tonbreq.ini DESTINATION ${PLENX_SHARE_DIR}/PlenxDemo)
# Alert rules for Prometheus (README, "Monitoring").
install(FILES ${PLENX_PACKAGING_DIR}/prometheus/soundplenx-alerts.yml
    DESTINATION ${PLENX_SHARE_DIR}/prometheus)

# The release's version and date come from the top entry of the changelog,
# which must name the project's version.
set(PLENX_CHANGELOG ${PLENX_PACKAGING_DIR}/changelog)
file(READ ${PLENX_CHANGELOG} PLENX_CHANGELOG_TEXT)
if(NOT PLENX_CHANGELOG_TEXT MATCHES "^soundplenx \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "${PLENX_CHANGELOG}: the top entry is not version ${PROJECT_VERSION}")
endif()
string(REGEX MATCH "\n -- [^\n]*  [A-Z][a-z][a-z], ([0-9]+ [A-Z][a-z][a-z] [0-9]+)"
    PLENX_CHANGELOG_TRAILER "${PLENX_CHANGELOG_TEXT}")
set(PLENX_MAN_DATE ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PLENX_CHANGELOG})

# Manual pages, one per program in bin, from docs/man/<program>.1.in; the
# engine's settings are written once and shared by every page. Debian wants
# them, and the changelog, compressed with gzip -9n (no name, no time stamp).
set(PLENX_MAN_SOURCE ${PROJECT_SOURCE_DIR}/docs/man)
file(READ ${PLENX_MAN_SOURCE}/engine-environment.man PLENX_MAN_ENGINE_ENVIRONMENT)
string(STRIP "${PLENX_MAN_ENGINE_ENVIRONMENT}" PLENX_MAN_ENGINE_ENVIRONMENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PLENX_MAN_SOURCE}/engine-environment.man)
file(GLOB PLENX_MAN_PAGES CONFIGURE_DEPENDS ${PLENX_MAN_SOURCE}/*.1.in)
set(PLENX_COMPRESSED_DOCS)
function(plenx_compress_doc file)
    add_custom_command(OUTPUT ${file}.gz
        COMMAND gzip -9n -f -k ${file}
        DEPENDS ${file}
        VERBATIM)
    set(PLENX_COMPRESSED_DOCS ${PLENX_COMPRESSED_DOCS} ${file}.gz PARENT_SCOPE)
endfunction()
foreach(page ${PLENX_MAN_PAGES})
    get_filename_component(name ${page} NAME_WLE)
    configure_file(${page} ${CMAKE_BINARY_DIR}/man/${name} @ONLY)
    plenx_compress_doc(${CMAKE_BINARY_DIR}/man/${name})
endforeach()
configure_file(${PLENX_CHANGELOG} ${CMAKE_BINARY_DIR}/doc/changelog COPYONLY)
plenx_compress_doc(${CMAKE_BINARY_DIR}/doc/changelog)
add_custom_target(plenx_docs ALL DEPENDS ${PLENX_COMPRESSED_DOCS})

list(FILTER PLENX_COMPRESSED_DOCS INCLUDE REGEX "/man/")
install(FILES ${PLENX_COMPRESSED_DOCS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz ${PLENX_PACKAGING_DIR}/copyright
    DESTINATION ${PLENX_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME soundplenx)
set(CPACK_PACKAGE_VENDOR "Sound Plenx")
set(CPACK_PACKAGE_CONTACT "${PLENX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "networked sound playout: console and players")
set(CPACK_PACKAGE_DESCRIPTION "Server, the operator's console, drives up to eight players over TCP
port 1032; Client, the player, plays sound files on its command
through the Drelvix audio engine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
# What `make package` writes into the build folder, for the package tests.
set(PLENX_DEB_FILE soundplenx_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb)
set(PLENX_DBGSYM_FILE
    soundplenx-dbgsym_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.ddeb)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Runtime libraries (Qt, PortAudio, libsndfile, libsamplerate, libc) come from
# dpkg-shlibdeps, so the Depends line always matches what the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The console's labels and clock fit their bounds in Liberation Sans Narrow;
# without it they fall back to the wider default sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation)
# Stripped programs and engine; their debug information goes to the
# soundplenx-dbgsym package, found by build id under /usr/lib/debug.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebugPackage.cmake)
include(CPack)
