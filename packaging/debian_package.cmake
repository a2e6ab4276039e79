# SPDX-License-Identifier: MIT
# `make deb`: a Debian package of the installed tree, built by CPack. The
# libraries come from dpkg-shlibdeps; what the programs run or load by name
# (copy and image tools, QML modules, the platform plugin, icons) is listed.

# Debian wants compressed manual pages and changelog, and a copyright file.
set(CORVELLE_PACKAGE_MAINTAINER "Corvelle developers <corvelle@example.org>" CACHE STRING "The package's Maintainer field")
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/corvelle)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(page corvelle.1 corvelle-daemon.1)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${page} > ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${page})
  list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
endforeach()
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian > ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian)
add_custom_target(corvelle_compressed_docs ALL DEPENDS ${compressed} ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz debian/copyright DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvelle)
set(CPACK_PACKAGE_VENDOR "The Corvelle developers")
set(CPACK_PACKAGE_CONTACT "${CORVELLE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "nine clipboard slots and a shelf for files")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Corvelle keeps nine numbered clipboard slots that survive restarts, with
system-wide shortcuts to fill and paste them, and a Files shelf for staging
files, images and screenshots. A tray application, a background service and
a command line for scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The SVG icon plugin is in qt6-svg-plugins from Debian 13 on, in libqt6svg6
# before.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "xclip | xsel | wl-clipboard, libvips-tools, procps, qt6-qpa-plugins, qt6-svg-plugins | libqt6svg6,\
 qt6-image-formats-plugins,\
 breeze-icon-theme,\
 qml6-module-qtquick, qml6-module-qtqml, qml6-module-qtquick-window, qml6-module-qtquick-controls,\
 qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtqml-workerscript,\
 qml6-module-qtquick-shapes")
include(CPack)
