// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef FASTRENDER_H
#define FASTRENDER_H

#include <QtGlobal>

#include <cstdint>

// The entry points of the per-target code in fastrender.cpp: each calls the function compiled
// for the best SIMD target that the CPU supports (and that Highway has not been told to skip).
namespace FastRender {

struct LanePool;
struct RowSpan;

// A row renders its pending points within `span`, which it narrows to those still pending or in
// flight when it returns; the points in flight finish during the next rows or in
// finishPassOnBestTarget(). Both return false when a stop is asked.
bool renderRowOnBestTarget(LanePool &lanes, int row, uint *scanLine, uchar *proven,
                           uint32_t *resumeRow, RowSpan &span);
bool finishPassOnBestTarget(LanePool &lanes);

// Highway's bits (HWY_AVX2, HWY_NEON, ...) of the SIMD targets the pass functions were compiled
// for; they dispatch to the best of these that the CPU supports.
int64_t compiledTargets();

// Name of the SIMD target that the pass functions dispatch to on this machine (e.g. "AVX2").
const char *dispatchedTargetName();

} // namespace FastRender

#endif // FASTRENDER_H
