#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One short run of the real program under Valgrind memcheck on its own Xvfb display: a few
# seconds of keys, wheel turns, drags and odd window sizes, then a close as a window manager
# sends it. Fails on any invalid read or write, use of an uninitialised value or bad free.
# Usage: run-memcheck.sh PROGRAM XCLOSEWINDOW
set -euo pipefail

program=$1
closer=$2
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
runtime=$(mktemp -d)
trap 'rm -rf "$log" "$runtime"' EXIT

# The program runs on the X display the caller gave (xvfb-run's), whatever else its shell holds.
[ -n "${DISPLAY:-}" ] || { echo "memcheck: no X display; run this under xvfb-run" >&2; exit 1; }
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI \
    QT_SCALE_FACTOR_ROUNDING_POLICY QT_AUTO_SCREEN_SCALE_FACTOR QT_USE_PHYSICAL_DPI WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$runtime LC_ALL=C.UTF-8

run() {
    # Fair scheduling, or the busy render thread starves the GUI thread under Valgrind.
    valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes --fair-sched=yes \
        --leak-check=no --show-error-list=yes \
        --suppressions="$here/system.supp" \
        --log-file="$log" "$program" &
    local pid=$!

    local window=
    window=$(xdotool search --sync --onlyvisible --pid "$pid" --name '^Corvane$' | head -n1)
    # Xvfb has no window manager to focus the window once it is mapped; focused, it takes the
    # keys as typed (XTEST). `key --window` asks for the focus first and, while no window has
    # it, sends the keys to the window directly and prints a warning for each event.
    xdotool windowfocus --sync "$window"
    sleep 2 # the first passes of the start view

    xdotool windowsize "$window" 551 401
    sleep 0.5
    xdotool mousemove --window "$window" 200 150
    for key in plus plus minus Left Right Up Down plus KP_Add minus equal a; do
        xdotool key --window "$window" "$key"
    done
    xdotool click --repeat 3 4 click --repeat 2 5 # wheel forwards, backwards
    xdotool mousedown 1 mousemove_relative 30 10 mousemove_relative -- -7 25 mouseup 1
    xdotool mousedown 3 mousemove_relative 5 5 mouseup 3
    xdotool mousedown 2 mousemove_relative 5 5 mouseup 2
    for size in "1 1" "2 3" "333 77" "1 401" "640 1" "123 457"; do
        # shellcheck disable=SC2086
        xdotool windowsize "$window" $size
        sleep 0.3
    done
    xdotool key --window "$window" plus Left
    sleep 1

    "$closer" "$window"
    wait "$pid"
}

status=0
run || status=$?
cat "$log"
if [ "$status" -ne 0 ]; then
    echo "memcheck: the program under Valgrind ended with status $status" >&2
    exit 1
fi
echo "memcheck: no errors"
