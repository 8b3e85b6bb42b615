# SPDX-License-Identifier: GPL-3.0-or-later
# A Debian package of the installed tree: `cpack -G DEB` in the build directory, or
# `cpack --preset release` from the source root.
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "The Corvane developers")
set(CPACK_PACKAGE_CONTACT "The Corvane developers <maintainers@corvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for the escape-time fractal of z <- z^2 + c")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvane shows the escape-time fractal of the quadratic map z <- z^2 + c in\n\
one window and renders each view in the background in passes of growing\n\
depth. Zoom with the mouse wheel or the + and - keys; move with the arrow\n\
keys or by dragging the picture.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package is for the architecture of the Debian system that builds it (amd64, arm64, ...);
# a cross-built package is not supported.
execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
# The shared libraries the binary links come from dpkg-shlibdeps. Qt loads its platform plugin
# at run time, so no linked library names the package that holds it; without it no window can
# open. Qt's SVG plugins turn the window icon and the installed theme icon, both SVG, into the
# pixels the window system gets. The font only serves the window's texts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-dejavu-core)

include(CPack)
