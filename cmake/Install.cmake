# Install rules and the Debian package (`make package`).
#
# The programs find libdrelvix.so next to them in the build tree and, once
# installed (or merely unpacked), in ../<libdir> relative to themselves.
include(GNUInstallDirs)

set(PLENX_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/soundplenx)
set(PLENX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/scripts/packaging)

set_target_properties(Server Client drelvix PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS drelvix-devices RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS Server Client drelvix
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(FILES
    ${PLENX_PACKAGING_DIR}/soundplenx-console.desktop
    ${PLENX_PACKAGING_DIR}/soundplenx-player.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PLENX_PACKAGING_DIR}/soundplenx.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PLENX_PACKAGING_DIR}/plenx-player@.service
    DESTINATION lib/systemd/user)

# The sample folder an operator copies to ~/PlenxDemo (README, "Install").
install(PROGRAMS ${PROJECT_SOURCE_DIR}/demo/process.bat ${PROJECT_SOURCE_DIR}/demo/nice.bat
    DESTINATION ${PLENX_SHARE_DIR}/PlenxDemo)
install(FILES ${PLENX_PACKAGING_DIR}/tonbreq.ini DESTINATION ${PLENX_SHARE_DIR}/PlenxDemo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME soundplenx)
set(CPACK_PACKAGE_VENDOR "Sound Plenx")
set(CPACK_PACKAGE_CONTACT "Sound Plenx maintainers <plenx@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Networked sound playout: console and players")
set(CPACK_PACKAGE_DESCRIPTION
    "Server, the operator's console, drives up to eight players over TCP port 1032;\n Client, the player, plays sound files on its command through the Drelvix engine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# Runtime libraries (Qt, PortAudio, libsndfile, libsamplerate, libc) come from
# dpkg-shlibdeps, so the Depends line always matches what the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The console's labels and clock fit their bounds in Liberation Sans Narrow;
# without it they fall back to the wider default sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation)
include(CPack)
