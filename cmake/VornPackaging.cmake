# Debian packages: `cpack -G DEB` in the build folder (or
# `cmake --build build --target package`) makes two:
#   vornts-client  the plug-in, vornts-virtual-pad (started with the desktop
#                  session), vornts-devices and vornts-image: what a workstation needs
#   vornts-server  the loopback terminal-server peer, for tests and development
# Both are checked with lintian and installed and removed in CI
# (scripts/package-check.sh).

# Whoever builds the packages for a repository of their own names themselves as
# maintainer: -DVORN_PACKAGE_MAINTAINER="Name <address>", or Debian's usual
# DEBFULLNAME and DEBEMAIL in the environment of the first configure.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(vorn_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  string(STRIP "${vorn_default_maintainer}" vorn_default_maintainer)
else()
  set(vorn_default_maintainer "Vorn Packaging <packaging@vorn.example.com>")
endif()
set(VORN_PACKAGE_MAINTAINER "${vorn_default_maintainer}" CACHE STRING
    "Maintainer of the Debian packages, \"Name <address>\"")
message(STATUS "Debian packages' maintainer: ${VORN_PACKAGE_MAINTAINER} (VORN_PACKAGE_MAINTAINER)")
set(VORN_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")

# FreeRDP looks for add-ins only in its compiled-in folder: FreeRDP 2 in
# <its libdir>/freerdp2, FreeRDP 3 in the plugindir its pkg-config file names
# (<libdir>/freerdp3). On Debian both are in the multiarch folder
# (lib/x86_64-linux-gnu on amd64). Each version's own pkg-config file says where
# on this system; without one, the same layout under our libdir. The package
# carries the plug-in for both, so it works with whichever client is installed.
include(GNUInstallDirs)
function(vorn_freerdp_addin_dir version out)
  pkg_get_variable(prefix freerdp${version} prefix)
  pkg_get_variable(dir freerdp${version} plugindir)
  if(NOT dir)
    pkg_get_variable(libdir freerdp${version} libdir)
    if(libdir)
      set(dir "${libdir}/freerdp${version}")
    endif()
  endif()
  if(prefix AND dir)
    # FreeRDP 3's file names its prefix relative to itself: normalise first.
    cmake_path(SET prefix NORMALIZE "${prefix}")
    cmake_path(SET dir NORMALIZE "${dir}")
    file(RELATIVE_PATH dir "${prefix}" "${dir}")
  else()
    set(dir "${CMAKE_INSTALL_LIBDIR}/freerdp${version}")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()
vorn_freerdp_addin_dir(2 VORN_FREERDP_ADDIN_DIR)
vorn_freerdp_addin_dir(3 VORN_FREERDP3_ADDIN_DIR)
message(STATUS "FreeRDP add-in folders: <prefix>/${VORN_FREERDP_ADDIN_DIR} (2), <prefix>/${VORN_FREERDP3_ADDIN_DIR} (3)")

set(VORN_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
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
# A FreeRDP client is what loads the plug-in: any of FreeRDP 3's or FreeRDP 2's.
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_DEPENDS "freerdp3-x11 | freerdp3-wayland | freerdp3-sdl | freerdp2-x11")
# Most scanners at a front desk are network MFPs that speak eSCL ("AirScan"),
# which SANE reaches through the airscan backend; libsane1 only recommends it.
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_RECOMMENDS "sane-airscan")
set(CPACK_COMPONENT_WORKSTATION_DESCRIPTION
    "VORNTS virtual channel plug-in for FreeRDP 2 and 3 (/vc:vornts)
The plug-in answers the VORNTS channel of a terminal-server application:
it captures identity documents and attachments from scanners and cameras,
and signatures from a signature pad, and sends them back over the RDP
session. Started with xfreerdp3 /vc:vornts (or wlfreerdp3, sdl-freerdp3,
or FreeRDP 2's xfreerdp), it shows a tray icon.
.
Also contains vornts-virtual-pad, the Virtual Signature Pad: a signature
pad on the screen, started with every desktop session; vornts-devices, which
checks scanners and cameras without an RDP session; and vornts-image, which
runs the capture's deskew and trim on picture files.")
set(CPACK_COMPONENT_TESTPEER_DESCRIPTION
    "loopback terminal-server peer for the VORNTS channel
vornts-server plays the application in the remote session: an RDP client
with the VORNTS plug-in connects to it, and requests typed at its prompt,
given on its command line or read from a script go down the channel; every
reply is printed decoded. It is meant for tests and for developing the
server side, not for workstations.")

# The pad device starts with every user's desktop session (an XDG autostart
# entry: the session starts it with the display it needs; see docs/pad.md). A
# file in /etc is the administrator's to change or switch off, so it is a
# conffile, and purge removes it.
set(VORN_AUTOSTART_DIR /etc/xdg/autostart CACHE PATH "Where the pad device's autostart entry is installed")
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_CONTROL_EXTRA ${VORN_PACKAGING_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# FreeRDP 3's folder holds a relative link to the one library in FreeRDP 2's.
file(MAKE_DIRECTORY ${VORN_PACKAGING_DIR}/freerdp3)
file(RELATIVE_PATH VORN_FREERDP3_LINK_TARGET "/${VORN_FREERDP3_ADDIN_DIR}" "/${VORN_FREERDP_ADDIN_DIR}/libvornts-client.so")
file(CREATE_LINK ${VORN_FREERDP3_LINK_TARGET} ${VORN_PACKAGING_DIR}/freerdp3/libvornts-client.so SYMBOLIC)
install(FILES ${VORN_PACKAGING_DIR}/freerdp3/libvornts-client.so DESTINATION ${VORN_FREERDP3_ADDIN_DIR} COMPONENT workstation)

# What every package carries beside its programs: copyright, changelog
# (gzip -n, so that the package is reproducible) and the man pages of its
# tools, made from their --help.
find_program(VORN_GZIP gzip REQUIRED)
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

# The man pages are written by hand (packaging/man/TARGET.1.in: NAME, SYNOPSIS,
# DESCRIPTION, OPTIONS, EXIT STATUS, FILES, EXAMPLES), dated by the latest
# changelog entry so that a rebuild gives the same bytes.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog.in VORN_CHANGELOG_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE ".*, ([0-9]+) ([A-Z][a-z]+) ([0-9]+) .*" "\\1 \\2 \\3" VORN_MAN_DATE "${VORN_CHANGELOG_TRAILER}")

# vorn_man_page(TARGET COMPONENT): TARGET.1.gz from packaging/man/TARGET.1.in.
# (The component is the last argument: a summary still passed before it by an
# older call is the page's NAME line now, and ignored here.)
function(vorn_man_page target)
  list(GET ARGN -1 component)
  set(in ${PROJECT_SOURCE_DIR}/packaging/man/${target}.1.in)
  set(plain ${VORN_PACKAGING_DIR}/${target}.1)
  configure_file(${in} ${plain} @ONLY)
  add_custom_command(
    OUTPUT ${plain}.gz
    COMMAND ${VORN_GZIP} -9nc ${plain} > ${plain}.gz
    DEPENDS ${plain}
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${plain}.gz)
  set_property(GLOBAL APPEND PROPERTY VORN_MAN_PAGES "${target}=${plain}")
  install(FILES ${plain}.gz DESTINATION share/man/man1 COMPONENT ${component})
endfunction()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/vornts-virtual-pad-autostart.desktop
        DESTINATION ${VORN_AUTOSTART_DIR} RENAME vornts-virtual-pad.desktop COMPONENT workstation)
file(WRITE ${VORN_PACKAGING_DIR}/conffiles "${VORN_AUTOSTART_DIR}/vornts-virtual-pad.desktop\n")

# These packages go to Vorn's own repository, not to Debian's archive.
foreach(package vornts-client vornts-server)
  set(component workstation)
  if(package STREQUAL vornts-server)
    set(component testpeer)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${package}.lintian-overrides
          DESTINATION share/lintian/overrides RENAME ${package} COMPONENT ${component})
endforeach()
