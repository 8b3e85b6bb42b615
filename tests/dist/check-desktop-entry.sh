#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# desktop-file-validate exits 0 on hints and some warnings; the entry must raise none at all.
set -uo pipefail
report=$(desktop-file-validate "$1" 2>&1)
status=$?
[ -n "$report" ] && echo "$report"
[ $status -eq 0 ] && [ -z "$report" ]
