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
# Depends: only what the program cannot run without. The shared libraries the binary links
# come from dpkg-shlibdeps; on Debian 12 libqt6gui6, which they name, also holds Qt's X platform
# plugin, through which the window opens on X11 and, through XWayland, on any Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Recommends: what a usual desktop wants, which apt installs by default but the program runs
# without. No linked library names any of them, since Qt loads them at run time:
# - qt6-wayland, Qt's Wayland platform plugin: with it the window is a native Wayland client,
#   sharp under fractional scaling; without it Qt falls back to XWayland, which blurs the
#   picture at such scales, and QT_QPA_PLATFORM=wayland does not start at all;
# - libqt6svg6, Qt's SVG plugins, which turn the SVG window icon into the pixels the window
#   system gets; without them the window has no icon of its own (the launcher's PNG icons
#   are drawn by the desktop);
# - fonts-dejavu-core, which only serves the window's texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, libqt6svg6, fonts-dejavu-core")

include(CPack)
