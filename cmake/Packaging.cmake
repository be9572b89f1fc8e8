# SPDX-License-Identifier: MIT
# The Debian package that `make package` builds with CPack; its dependencies come from the
# binaries themselves (dpkg-shlibdeps). Its version and maintainer come from the latest entry of
# the change log (dist/changelog), which the package carries, so that the two always agree.
file(STRINGS ${PROJECT_SOURCE_DIR}/dist/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^veltrask \\(([^)]+)\\)" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "dist/changelog: its latest entry is not for version ${PROJECT_VERSION}")
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/dist/changelog changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" VELTRASK_MAINTAINER "${changelog_trailer}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrask)
set(CPACK_PACKAGE_VENDOR "The Veltrask developers")
set(CPACK_PACKAGE_CONTACT "${VELTRASK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELTRASK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn raster maps by any angle with exact pixel copies")
set(CPACK_PACKAGE_DESCRIPTION [[
Veltrask turns a raster map or picture (BMP, JPEG, PNG, TIFF) by any angle;
every pixel of the result is an exact copy of one source pixel. The window
speaks Polish; veltrask-cli runs the same core from the command line.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries found: Qt's Polish texts, which the window loads for Qt's own dialogs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
# The control files get the modes that Debian's policy asks for, whatever the builder's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Stripping leaves the compiler's notes (.comment) in; Debian's packages drop them, as dh_strip does.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageStrip.cmake)
# The package holds the installed programs only; building it needs them, not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
