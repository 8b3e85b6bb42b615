#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The ThreadSanitizer build of the real program on its own Xvfb display, under real input from
# xdotool: keys, wheel turns, drags and resizes while the worker renders, then a close as a
# window manager sends it. Fails on any ThreadSanitizer report, on a crash, on a window that does
# not appear or does not answer the input, and on a program that does not end after the close.
# TSAN_OPTIONS (suppressions, history size) comes from the tsan test preset.
# Usage: tsan-realwindow.sh PROGRAM XCLOSEWINDOW
set -euo pipefail

program=$1
closer=$2
for tool in Xvfb xdotool import convert; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is missing; ./dev.sh test installs it" >&2
        exit 1
    fi
done
if [[ ${TSAN_OPTIONS:-} != *suppressions=* ]]; then
    echo "FAIL: TSAN_OPTIONS names no suppressions; run it with ctest --preset tsan" >&2
    exit 1
fi
scratch=$(mktemp -d)
log=$scratch/program.log
xvfb_pid='' program_pid=''
cleanup() {
    if [ -n "$program_pid" ]; then kill -KILL "$program_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap "exit 143" TERM INT

fail() {
    echo "FAIL: $*" >&2
    if [ -s "$log" ]; then
        echo "--- the program's output:" >&2
        cat "$log" >&2
    fi
    exit 1
}

running() { kill -0 "$program_pid" 2>/dev/null; }

# Polls COMMAND every 0.2 s until it succeeds, for at most SECONDS; fails at once when the
# program has ended meanwhile.
wait_until() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ -z "$program_pid" ] || running || fail "the program ended early"
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# Xvfb picks a free display itself and writes its number once it accepts clients. It must not
# reset when a client goes, or the screenshots' connections would reset it under the program.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_until 20 test -s "$scratch/display" || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
display=:$(head -n1 "$scratch/display")

# Nothing from the caller's shell but the search path and the sanitizer's options: the xcb
# platform on our display at scale 1, a home and runtime directory of our own, a fixed locale.
mkdir -m 700 "$scratch/home" "$scratch/runtime"
clean_env=(env -i "PATH=$PATH" "HOME=$scratch/home" "XDG_RUNTIME_DIR=$scratch/runtime" LANG=C.UTF-8
    "DISPLAY=$display")
x() { "${clean_env[@]}" "$@"; }

# exitcode=66 last, so that it wins over any other value: a report ends the program with 66.
"${clean_env[@]}" QT_QPA_PLATFORM=xcb "TSAN_OPTIONS=$TSAN_OPTIONS:exitcode=66" "$program" \
    >"$log" 2>&1 &
program_pid=$!

window=$(x timeout 60 xdotool search --sync --onlyvisible --pid "$program_pid" --name '^Corvane$' |
    head -n1) || true
[ -n "$window" ] || fail "no window appeared"

# One step of the input; a step that fails shows why, mostly a program that has ended.
input() {
    running || fail "the program ended early"
    x xdotool "$@" || fail "xdotool $* failed"
}

shot() { x timeout 20 import -window "$window" "$scratch/$1.png" 2>/dev/null; }
# A rendered picture has hundreds of colours; the waiting message a few greys.
rendered() { shot first && [ "$(x convert "$scratch/first.png" -format %k info:)" -gt 200 ]; }
changed() { shot after && ! cmp -s "$scratch/first.png" "$scratch/after.png"; }

wait_until 60 rendered || fail "the window showed no rendered picture"

# Input through the X server's test extension, as from a keyboard and a mouse. Without a window
# manager the keyboard focus follows the pointer, so the pointer stays in the window.
input mousemove --window "$window" 275 200
input key plus plus minus Left Up plus Right Down KP_Add minus plus
input click --repeat 3 --delay 30 4 click --repeat 2 --delay 30 5
input mousedown 1 mousemove_relative 30 10 mousemove_relative -- -7 25 \
    mousemove_relative 40 -3 mouseup 1
wait_until 30 changed || fail "the picture did not change under the keys, wheel and drag"

# Rounds of the same while passes arrive: a burst that restarts the render at once, then a pause
# in which a few passes finish, at one size after another.
for size in "700 500" "1 1" "333 77" "550 400" "1 300" "800 600"; do
    # shellcheck disable=SC2086
    input windowsize "$window" $size
    input mousemove --window "$window" 10 10 key plus Right minus Down plus \
        click --repeat 2 4 click 5 \
        mousedown 1 mousemove_relative 15 15 mousemove_relative -- -30 5 mouseup 1
    sleep 0.5
done

x "$closer" "$window" || fail "could not send the close to window $window"
stopped() { ! running; }
wait_until 60 stopped || fail "the program did not end within 60 s of the close"
status=0
wait "$program_pid" || status=$?
program_pid=

if grep -q ThreadSanitizer "$log"; then
    fail "ThreadSanitizer reported (exit status $status)"
fi
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "tsan-realwindow: no reports, the program ended normally"
