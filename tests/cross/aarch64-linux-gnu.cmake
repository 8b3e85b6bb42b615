# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiles for arm64 with Debian's cross compiler against an extracted arm64 Debian root
# (CORVANE_ARM64_ROOT, made by check-arm64.sh), and runs the built programs under qemu-user.
# Qt's tools (moc and the like) come from the native Qt of this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT CORVANE_ARM64_ROOT)
    message(FATAL_ERROR "Set CORVANE_ARM64_ROOT to an arm64 Debian root (see check-arm64.sh)")
endif()
# The compiler checks build in their own projects, which must see the root as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_ARM64_ROOT)

set(CMAKE_SYSROOT ${CORVANE_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CORVANE_ARM64_ROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${CORVANE_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CORVANE_ARM64_ROOT}/usr/share/pkgconfig")

set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)
# The CPU model comes from QEMU_CPU in the environment of each test run.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${CORVANE_ARM64_ROOT})
