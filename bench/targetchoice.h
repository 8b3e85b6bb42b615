// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef TARGETCHOICE_H
#define TARGETCHOICE_H

#include <string>

// Restricts the renderer's dispatch to the SIMD target named `name` (as Highway names it:
// "AVX3", "AVX2", "SSE4", ...) and those after it, which Highway ranks below it, so that the
// targets of one machine can be measured against each other. Returns an empty string when the
// renderer now dispatches to that target, else why not, with the names this machine offers.
// Targets disabled before stay so. To be called before anything else asks Highway for the
// supported targets.
std::string restrictDispatchTo(const char *name);

#endif // TARGETCHOICE_H
