#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing on Debian 12, builds Corvane and then runs it (`./dev.sh run`), its
# tests (`./dev.sh test`), the arm64 check on every CPU model (`./dev.sh arm64`) or builds its
# Debian package (`./dev.sh package`). Extra arguments go to the program.
#
# CORVANE_JOBS         parallel compile jobs and test runs (default: the number of CPUs)
# CORVANE_SKIP_ARM64   when 1, `./dev.sh test` leaves out the arm64 stage (CI never does)
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-run}
[ $# -gt 0 ] && shift

# What builds and runs the program: rsvg-convert (librsvg2-bin) draws the PNG icons, qt6-wayland
# opens the window natively on a Wayland desktop, libqt6svg6 draws the window icon.
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libhwy-dev librsvg2-bin fonts-dejavu-core
    libqt6svg6 qt6-wayland)
package_packages=(dpkg-dev file)
test_packages=(xvfb xauth xdotool x11-utils imagemagick libxcb1-dev valgrind desktop-file-utils appstream
    weston "${package_packages[@]}" lintian git clang-format clang-tidy)

jobs=${CORVANE_JOBS:-$(nproc)}

# What keeps Qt from opening a window, if anything: it needs an X display or a Wayland socket
# (in XDG_RUNTIME_DIR unless the name is a path). A platform that needs neither (offscreen,
# vnc, ...) chosen in QT_QPA_PLATFORM needs no check.
missing_display() {
    case "${QT_QPA_PLATFORM:-}" in
    "" | xcb* | wayland*) ;;
    *) return 0 ;;
    esac
    [ -z "${DISPLAY:-}" ] || return 0
    local socket=${WAYLAND_DISPLAY:-}
    if [ -z "$socket" ]; then
        echo "neither DISPLAY nor WAYLAND_DISPLAY is set"
        return 0
    fi
    [ "${socket#/}" != "$socket" ] || socket=${XDG_RUNTIME_DIR:-}/$socket
    [ -S "$socket" ] || echo "DISPLAY is not set and WAYLAND_DISPLAY names no socket ($socket)"
}

# Configures the release build for `run` and `package`: a new one without tests (they need more
# packages), one already configured as it was, so that after the quick loop's configure with
# tests, `run` or `package` leaves them in place for the next quick run.
configure_release() {
    if grep -qs '^BUILD_TESTING:BOOL=' build/release/CMakeCache.txt; then
        cmake --preset release
    else
        cmake --preset release -DBUILD_TESTING=OFF
    fi
}

case "$mode" in
run)
    missing=$(missing_display)
    if [ -n "$missing" ]; then
        echo "$0 run: no graphical session to open the window in: $missing; start it from a" \
            "terminal of a desktop session, or on a virtual display with" \
            "'$(dirname "$0")/tools/install-missing.sh xvfb xauth && xvfb-run -a $0 run'" >&2
        exit 1
    fi
    tools/install-missing.sh "${build_packages[@]}"
    configure_release
    cmake --build --preset release --parallel "$jobs" --target corvane
    exec build/release/src/corvane "$@"
    ;;
test)
    tools/install-missing.sh "${build_packages[@]}" "${test_packages[@]}"
    # Each build in its own directory: the whole suite in release and under AddressSanitizer
    # with UndefinedBehaviorSanitizer, the worker and window tests under ThreadSanitizer, then
    # one short run of the real program under Valgrind memcheck.
    for preset in release asan tsan; do
        started=$SECONDS
        cmake --preset "$preset" -DBUILD_TESTING=ON
        cmake --build --preset "$preset" --parallel "$jobs"
        ctest --preset "$preset" --parallel "$jobs"
        echo "stage $preset: $((SECONDS - started)) s"
    done
    # On x86-64, the reduced arm64 check: a cross build, run under qemu-user; on request left
    # out of a local run, as it takes about a third of the time.
    if [ "$(dpkg --print-architecture)" = amd64 ]; then
        if [ "${CORVANE_SKIP_ARM64:-}" = 1 ]; then
            echo "stage arm64: left out (CORVANE_SKIP_ARM64=1)"
        else
            started=$SECONDS
            CORVANE_ARM64_JOBS=${CORVANE_ARM64_JOBS:-$jobs} tests/cross/check-arm64.sh --quick
            echo "stage arm64: $((SECONDS - started)) s"
        fi
    fi
    started=$SECONDS
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
        tests/memcheck/run-memcheck.sh build/release/src/corvane build/release/tests/xclosewindow
    echo "stage memcheck: $((SECONDS - started)) s"
    ;;
arm64)
    # The whole arm64 check: every CPU model, every test (tests/cross/check-arm64.sh).
    exec tests/cross/check-arm64.sh "$@"
    ;;
package)
    tools/install-missing.sh "${build_packages[@]}" "${package_packages[@]}"
    configure_release
    cmake --build --preset release --parallel "$jobs"
    cpack --preset release
    ;;
*)
    echo "usage: $0 run|test|arm64|package [program arguments]" >&2
    exit 2
    ;;
esac
