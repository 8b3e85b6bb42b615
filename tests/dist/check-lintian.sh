#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a built tree and runs lintian on it, as a distribution's
# archive would: no error and no warning may remain. Info tags may, and lintian lists them.
# The package needs no lintian overrides.
# Usage: check-lintian.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
export LC_ALL=C.UTF-8
build=$1 scratch=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v lintian >/dev/null || fail "lintian is missing; ./dev.sh test installs it"

rm -rf "$scratch"
mkdir -p "$scratch"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" \
    || { cat "$scratch/cpack.log"; fail "cpack -G DEB failed"; }
debs=("$scratch"/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package, got: ${debs[*]}"

# --fail-on makes lintian exit non-zero on the first two severities alone.
lintian --fail-on error,warning --display-info --no-tag-display-limit "${debs[0]}" \
    || fail "lintian reports errors or warnings on $(basename "${debs[0]}")"
echo "lintian: no errors and no warnings on $(basename "${debs[0]}")"
