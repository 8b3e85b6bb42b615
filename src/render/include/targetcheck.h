// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef TARGETCHECK_H
#define TARGETCHECK_H

#include <QtGlobal>

#include <functional>

namespace FastRender {

// Alters a row the fast renderer made before it is compared; for tests.
using RowTamper = std::function<void(uint *scanLine, int width)>;

// Renders a few fixed rows with the SIMD target the pass functions dispatch to and compares them
// with the plain kernel's. While they differ, that target is disabled (through Highway, replacing
// any targets disabled there before), so that the pass functions fall back to the next best one,
// down to the portable target. Returns whether the target finally dispatched to renders the rows
// exactly. Some targets run on no machine the tests run on, so the program checks its target
// once at start, before any render.
bool selectExactTarget(const RowTamper &tamper = {});

} // namespace FastRender

#endif // TARGETCHECK_H
