#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The licence check must name the files that lack the line or carry it in the wrong place, and
# pass the ones that have it: a scratch git tree with one file of each kind.
# Usage: check-licence-fails.sh CHECK SCRATCH_DIR
set -euo pipefail
check=$1 scratch=$2

rm -rf "$scratch"
mkdir -p "$scratch/src"
cd "$scratch"
git init -q .
printf '// SPDX-License-Identifier: GPL-3.0-or-later\nint a;\n' >src/good.cpp
printf '#!/bin/sh\n# SPDX-License-Identifier: GPL-3.0-or-later\n' >good-script
printf 'int b;\n' >src/bare.h
printf '#!/bin/sh\necho\n# SPDX-License-Identifier: GPL-3.0-or-later\n' >late-script
printf '# SPDX-License-Identifier: MIT\n' >src/CMakeLists.txt
printf '[Desktop Entry]\n' >data.desktop
git add -A

status=0
report=$("$check" "$scratch" 2>&1) || status=$?
echo "$report"
[ "$status" -eq 1 ] || { echo "FAIL: the check exited with $status, not 1"; exit 1; }
for file in src/bare.h late-script src/CMakeLists.txt; do
    grep -q " $file\$" <<<"$report" || { echo "FAIL: $file is not listed"; exit 1; }
done
for file in src/good.cpp good-script data.desktop; do
    if grep -q " $file\$" <<<"$report"; then echo "FAIL: $file is listed"; exit 1; fi
done
grep -q '3 of 5 files' <<<"$report" || { echo "FAIL: wrong count"; exit 1; }
echo "the check lists exactly the files without a licence line"
