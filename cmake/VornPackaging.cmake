# A Debian package of the plug-in: `cpack -G DEB` in the build folder (or
# `cmake --build build --target package`). Everything installed with the
# /usr prefix lands where Debian's xfreerdp looks for add-ins
# (lib/x86_64-linux-gnu/freerdp2); the loopback peer goes to /usr/bin.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornts-client)
set(CPACK_PACKAGE_VENDOR "Vorn")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VORNTS virtual channel plug-in for FreeRDP (xfreerdp /vc:vornts)")
set(CPACK_PACKAGE_CONTACT "Vorn <support@vorn.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Library dependencies are read off the binaries; xfreerdp is what loads us.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "freerdp2-x11")
include(CPack)
