// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SIDEBYSIDEPROOFS_H
#define SIDEBYSIDEPROOFS_H

namespace FastRender {

struct LanePool;

// Runs the cycle proofs of the lanes that are due, side by side, as the renderer does before a
// chunk, with the code of the SIMD target it dispatches to (sidebysideproofs.cpp). Returns the
// number of lanes that target iterates, from the first, which are the ones it looks at; 0 for a
// target without double-precision vectors, which runs no proofs.
int proveDueLanesOnBestTarget(LanePool &lanes);

} // namespace FastRender

#endif // SIDEBYSIDEPROOFS_H
