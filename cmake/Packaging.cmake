# SPDX-License-Identifier: MIT
# The Debian package that `make package` builds with CPack; its dependencies come from the
# binaries themselves (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrask)
set(CPACK_PACKAGE_VENDOR "The Veltrask developers")
set(CPACK_PACKAGE_CONTACT "The Veltrask developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn raster maps by any angle with exact pixel copies")
set(CPACK_PACKAGE_DESCRIPTION [[
Veltrask turns a raster map or picture (BMP, JPEG, PNG, TIFF) by any angle;
every pixel of the result is an exact copy of one source pixel. The window
speaks Polish; veltrask-cli runs the same core from the command line.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package holds the installed programs only; building it needs them, not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
