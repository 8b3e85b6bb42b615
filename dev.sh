#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing on Debian 12, builds Corvane and then runs it (`./dev.sh run`), its
# tests (`./dev.sh test`), the arm64 check on every CPU model (`./dev.sh arm64`) or builds its
# Debian package (`./dev.sh package`). Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-run}
[ $# -gt 0 ] && shift

build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libhwy-dev fonts-dejavu-core libqt6svg6)
package_packages=(dpkg-dev file)
test_packages=(xvfb xauth xdotool x11-utils imagemagick libxcb1-dev valgrind desktop-file-utils appstream
    "${package_packages[@]}" lintian git clang-format clang-tidy)

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

jobs=$(nproc)

case "$mode" in
run)
    install_missing "${build_packages[@]}"
    cmake --preset release -DBUILD_TESTING=OFF
    cmake --build --preset release --parallel "$jobs"
    exec build/release/src/corvane "$@"
    ;;
test)
    install_missing "${build_packages[@]}" "${test_packages[@]}"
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
    # On x86-64, the reduced arm64 check: a cross build, run under qemu-user.
    if [ "$(dpkg --print-architecture)" = amd64 ]; then
        started=$SECONDS
        tests/cross/check-arm64.sh --quick
        echo "stage arm64: $((SECONDS - started)) s"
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
    install_missing "${build_packages[@]}" "${package_packages[@]}"
    cmake --preset release -DBUILD_TESTING=OFF
    cmake --build --preset release --parallel "$jobs"
    cpack --preset release
    ;;
*)
    echo "usage: $0 run|test|arm64|package [program arguments]" >&2
    exit 2
    ;;
esac
