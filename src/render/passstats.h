// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PASSSTATS_H
#define PASSSTATS_H

#include <QtGlobal>

namespace FastRender {

// The work of one pass: the lanes count into it as they go, and the tests and the benchmark
// read it as it is.
struct PassStats
{
    quint64 laneIterations = 0; // iterations in SIMD lanes, entries idle or not
    quint64 probeIterations = 0; // iterations of cycle proofs' probes, one lane at a time
    quint64 ballSteps = 0; // steps of cycle proofs' balls
    quint64 resumedPoints = 0; // points that went on from the previous pass
    double slowestRowMilliseconds = 0.0; // measured only if asked for
};

} // namespace FastRender

#endif // PASSSTATS_H
