# Debian packages: `cpack -G DEB` in the build folder (or
# `cmake --build build --target package`) makes two:
#   vornts-client  the plug-in, vornts-devices and vornts-image: what a workstation needs
#   vornts-server  the loopback terminal-server peer, for tests and development
# Both are checked with lintian and installed and removed in CI
# (scripts/package-check.sh).

set(VORN_PACKAGE_MAINTAINER "Vorn Packaging <packaging@vorn.example.com>" CACHE STRING
    "Maintainer of the Debian packages, \"Name <address>\"")
set(VORN_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")

# FreeRDP looks for add-ins in <its libdir>/freerdp2 (on Debian the multiarch
# folder, lib/x86_64-linux-gnu/freerdp2 on amd64); its own pkg-config file says
# where that is on this system.
pkg_get_variable(VORN_FREERDP_PREFIX freerdp2 prefix)
pkg_get_variable(VORN_FREERDP_LIBDIR freerdp2 libdir)
if(VORN_FREERDP_LIBDIR AND VORN_FREERDP_PREFIX)
  file(RELATIVE_PATH VORN_FREERDP_LIBDIR_REL "${VORN_FREERDP_PREFIX}" "${VORN_FREERDP_LIBDIR}")
  set(VORN_FREERDP_ADDIN_DIR "${VORN_FREERDP_LIBDIR_REL}/freerdp2")
else()
  include(GNUInstallDirs)
  set(VORN_FREERDP_ADDIN_DIR "${CMAKE_INSTALL_LIBDIR}/freerdp2")
endif()
message(STATUS "FreeRDP add-in folder: <prefix>/${VORN_FREERDP_ADDIN_DIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornts)
set(CPACK_PACKAGE_VENDOR "Vorn")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VORN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VORN_PACKAGE_RELEASE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies are read off the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL workstation testpeer)
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_NAME vornts-client)
set(CPACK_DEBIAN_TESTPEER_PACKAGE_NAME vornts-server)
# xfreerdp is what loads the plug-in.
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_DEPENDS "freerdp2-x11")
# Most scanners at a front desk are network MFPs that speak eSCL ("AirScan"),
# which SANE reaches through the airscan backend; libsane1 only recommends it.
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_RECOMMENDS "sane-airscan")
set(CPACK_COMPONENT_WORKSTATION_DESCRIPTION
    "VORNTS virtual channel plug-in for FreeRDP (xfreerdp /vc:vornts)
The plug-in answers the VORNTS channel of a terminal-server application:
it captures identity documents and attachments from scanners and cameras,
and signatures from a signature pad, and sends them back over the RDP
session. Started with xfreerdp /vc:vornts, it shows a tray icon.
.
Also contains vornts-devices, which checks scanners and cameras without an
RDP session, and vornts-image, which runs the capture's deskew and trim on
picture files.")
set(CPACK_COMPONENT_TESTPEER_DESCRIPTION
    "loopback terminal-server peer for the VORNTS channel
vornts-server plays the application in the remote session: an RDP client
with the VORNTS plug-in connects to it, and requests typed at its prompt,
given on its command line or read from a script go down the channel; every
reply is printed decoded. It is meant for tests and for developing the
server side, not for workstations.")

include(CPack)

# What every package carries beside its programs: copyright, changelog
# (gzip -n, so that the package is reproducible) and the man pages of its
# tools, made from their --help.
find_program(VORN_GZIP gzip REQUIRED)
set(VORN_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${VORN_PACKAGING_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${VORN_PACKAGING_DIR}/changelog.Debian.gz
  COMMAND ${VORN_GZIP} -9nc ${VORN_PACKAGING_DIR}/changelog > ${VORN_PACKAGING_DIR}/changelog.Debian.gz
  DEPENDS ${VORN_PACKAGING_DIR}/changelog
  VERBATIM)
add_custom_target(vorn_package_docs ALL DEPENDS ${VORN_PACKAGING_DIR}/changelog.Debian.gz)

foreach(package vornts-client vornts-server)
  set(component workstation)
  if(package STREQUAL vornts-server)
    set(component testpeer)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${VORN_PACKAGING_DIR}/changelog.Debian.gz
          DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()

# vorn_man_page(TARGET SUMMARY COMPONENT): TARGET.1.gz from `TARGET --help`.
function(vorn_man_page target summary component)
  set(out ${VORN_PACKAGING_DIR}/${target}.1.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:${target}> -DNAME=${target} "-DSUMMARY=${summary}"
            -DVERSION=${PROJECT_VERSION} -DGZIP=${VORN_GZIP} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/VornManPage.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/VornManPage.cmake
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION share/man/man1 COMPONENT ${component})
endfunction()

# These packages go to Vorn's own repository, not to Debian's archive.
foreach(package vornts-client vornts-server)
  set(component workstation)
  if(package STREQUAL vornts-server)
    set(component testpeer)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${package}.lintian-overrides
          DESTINATION share/lintian/overrides RENAME ${package} COMPONENT ${component})
endforeach()
