#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks Corvane on arm64 from this machine: builds it in Release with warnings as errors with
# Debian's cross compiler against an extracted arm64 Debian 12 root, checks that the program
# holds no fused multiply-add instruction, and runs the renderer, reference, worker, cycle-proof
# and start-check tests under qemu-user on several CPU models. Installs what it lacks with apt-get.
#
#   tests/cross/check-arm64.sh           every CPU model, every test
#   tests/cross/check-arm64.sh --quick   the reduced form that `./dev.sh test` runs
#
# CORVANE_ARM64_CACHE   where the root and the builds live (default: build/cross-arm64)
# CORVANE_ARM64_FLAGS   compiler flags put after the project's own, for a build of its own;
#                       e.g. -ffp-contract=fast, which the check must reject
# CORVANE_ARM64_JOBS    parallel compile jobs and test runs (default: the number of CPUs)
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD
started=$SECONDS

# qemu's CPU models: everything including SVE2; NEON alone; SVE2 at 128 and 256 bits; SVE
# without SVE2; and the oldest core qemu has.
# The reduced form keeps the two ends, and leaves out on the second the renderer's slower tests
# and the worker's two tests in a deep pass, which take most of their time.
full_models=("max" "max,sve=off" "max,sve128=on" "max,sve256=on" "a64fx" "cortex-a53")
quick_models=("max" "cortex-a53")
quick_renderer_functions="matchesPlainKernel anyDepthMatchesPlainRow dispatchesToBestTarget \
everyTargetMatches provesSlowInteriorEarly"
quick_worker_functions="emissionSequence oddSizeComputesEveryPixel requestDuringCycle \
unallocatableImageEmitsNothing destroyReturnsPromptly workerThreadRunsNicer"
tests=(tst_fastrender tst_glintmill tst_escapetime tst_cycleproof tst_targetcheck)
root_packages=(libc6-dev libstdc++-12-dev libhwy-dev qt6-base-dev libxcb1-dev fonts-dejavu-core)
# The cross build draws the icons with this machine's rsvg-convert (librsvg2-bin).
host_packages=(cmake ninja-build pkg-config qt6-base-dev crossbuild-essential-arm64
    qemu-user-static mmdebstrap binutils-aarch64-linux-gnu librsvg2-bin)

models=("${full_models[@]}")
quick=0
case "${1:-}" in
--quick)
    models=("${quick_models[@]}")
    quick=1
    ;;
"") ;;
*)
    echo "usage: $0 [--quick]" >&2
    exit 2
    ;;
esac

cache=${CORVANE_ARM64_CACHE:-$source/build/cross-arm64}
root=$cache/root
flags=${CORVANE_ARM64_FLAGS:-}
build=$cache/build
[ -z "$flags" ] || build=$cache/build-$(printf '%s' "$flags" | md5sum | cut -c1-8)
jobs=${CORVANE_ARM64_JOBS:-$(nproc)}
mkdir -p "$cache"

# The first mirror apt is configured with, as a new root on this machine would use it.
configured_mirror() {
    local mirror
    mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    [ -n "$mirror" ] || mirror=$(awk '/^deb / { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
    echo "${mirror:-http://deb.debian.org/debian}"
}

# The packages' files only, no maintainer scripts: a root to compile against and to run the
# tests in, extracted again only when the package list or the mirror changes. Nothing runs inside
# it, so mmdebstrap needs no chroot: its chrootless mode extracts with this machine's apt and dpkg,
# as root or as a normal user alike (who would otherwise need subordinate ids and uidmap, or
# fakechroot). The linker follows symbolic links on this machine, so absolute ones are made
# relative to the root.
make_root() {
    local mirror stamp
    mirror=$(configured_mirror)
    stamp="bookworm ${root_packages[*]} $mirror"
    if [ -f "$root.stamp" ] && [ "$(cat "$root.stamp")" = "$stamp" ]; then
        return
    fi
    echo "Extracting an arm64 Debian 12 root from $mirror into $root"
    rm -rf "$root" "$root.stamp"
    mmdebstrap --quiet --mode=chrootless --variant=extract --architectures=arm64 \
        --include="$(IFS=,; echo "${root_packages[*]}")" bookworm "$root" "$mirror"
    find "$root" -path "$root/dev" -prune -o -type l -lname '/*' -print | while read -r link; do
        ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$(readlink "$link")")" "$link"
    done
    echo "$stamp" > "$root.stamp"
}

cross_build() {
    local extra=()
    # After the project's flags, so that they win over its -ffp-contract=off.
    [ -z "$flags" ] || extra=("-DCMAKE_CXX_COMPILE_OBJECT=<CMAKE_CXX_COMPILER> <DEFINES> <INCLUDES> <FLAGS> $flags -o <OBJECT> -c <SOURCE>")
    cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$source/tests/cross/aarch64-linux-gnu.cmake" \
        -DCORVANE_ARM64_ROOT="$root" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
        -DCORVANE_WARNINGS_AS_ERRORS=ON "${extra[@]}" > "$cache/configure.log" \
        || { cat "$cache/configure.log"; return 1; }
    cmake --build "$build" --parallel "$jobs" > "$cache/build.log" \
        || { tail -40 "$cache/build.log"; return 1; }
}

# Any fused multiply-add, in the NEON and the SVE forms, anywhere in the program.
count_fused() {
    aarch64-linux-gnu-objdump -d --no-show-raw-insn "$build/src/corvane" \
        | grep -cE '^\s+[0-9a-f]+:\s+(fmla|fmls|fnmla|fnmls|fmadd|fmsub|fnmadd|fnmsub|fmad|fmsb|fnmad|fnmsb)\s' \
        || true
}

# One test on one CPU model; its output goes to $cache/logs/<model>/<test>.log, its exit status
# to <test>.status. Further arguments go to the test (Qt Test's function names).
run_test() {
    local model=$1 test=$2 dir
    shift 2
    dir=$cache/logs/$model
    mkdir -p "$dir"
    local status=0
    QEMU_CPU=$model QT_QPA_PLATFORM=offscreen \
        QT_PLUGIN_PATH="$root/usr/lib/aarch64-linux-gnu/qt6/plugins" \
        timeout 1800 qemu-aarch64-static -L "$root" "$build/tests/$test" "$@" > "$dir/$test.log" 2>&1 \
        || status=$?
    echo "$status" > "$dir/$test.status"
}

summarise_model() {
    local model=$1 dir=$cache/logs/$1 target line failed=0
    target=$(sed -n 's/.*dispatched to SIMD target \([A-Z0-9_]*\).*/\1/p' "$dir/tst_fastrender.log" | head -1)
    printf '%-16s target %-8s' "$model" "${target:-?}"
    for test in "${tests[@]}"; do
        line=$(grep -h '^Totals:' "$dir/$test.log" | tail -1 | sed 's/, [0-9]* blacklisted.*//; s/Totals: //')
        printf ' | %s: %s, %d FAIL!' "$test" "${line:-no totals}" "$(grep -c '^FAIL!' "$dir/$test.log" || true)"
        [ "$(cat "$dir/$test.status")" = 0 ] || failed=1
    done
    echo
    [ "$failed" = 0 ] || grep -h -A3 '^FAIL!' "$dir"/*.log | head -40
    return "$failed"
}

"$source/tools/install-missing.sh" "${host_packages[@]}"
make_root
echo "root ready: $((SECONDS - started)) s"
cross_build
echo "cross build ready: $((SECONDS - started)) s"

failures=0
fused=$(count_fused)
echo "fused multiply-add instructions in the arm64 program: $fused"
[ "$fused" = 0 ] || failures=$((failures + 1))

rm -rf "$cache/logs"
export -f run_test
export cache root build
# One line per run: model, test, the test's arguments. The slowest test first, so that the runs
# end together.
for test in "${tests[@]}"; do
    for model in "${models[@]}"; do
        arguments=
        if [ "$quick" = 1 ] && [ "$model" != "${models[0]}" ]; then
            case $test in
            tst_fastrender) arguments=$quick_renderer_functions ;;
            tst_glintmill) arguments=$quick_worker_functions ;;
            esac
        fi
        printf '%s %s %s\n' "$model" "$test" "$arguments"
    done
done | xargs -d '\n' -n 1 -P "$jobs" bash -c 'run_test $1' _

for model in "${models[@]}"; do
    summarise_model "$model" || failures=$((failures + 1))
done

elapsed=$((SECONDS - started))
if [ "$failures" -ne 0 ]; then
    echo "arm64 check FAILED ($failures failing parts, $elapsed s; logs in $cache/logs)"
    exit 1
fi
echo "arm64 check passed: ${#models[@]} CPU models, ${#tests[@]} tests each, $elapsed s"
