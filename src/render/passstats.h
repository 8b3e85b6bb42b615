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
    quint64 basinAttempts = 0; // cycles tried for a basin trap
    quint64 basinBuilds = 0; // of those, attracting ones whose trap was built, certified or not
    quint64 basinCertified = 0; // those certified
    quint64 basinBuildWork = 0; // their complex multiply-adds, as BasinTrap::buildWork() counts
    quint64 basinChecks = 0; // membership tests past the distance prefilter
    quint64 basinProofs = 0; // points proven black by a basin trap
    double slowestRowMilliseconds = 0.0; // measured only if asked for

    // The work of several passes: the counts summed, the slowest row the slowest of all.
    PassStats &operator+=(const PassStats &other)
    {
        laneIterations += other.laneIterations;
        probeIterations += other.probeIterations;
        ballSteps += other.ballSteps;
        resumedPoints += other.resumedPoints;
        basinAttempts += other.basinAttempts;
        basinBuilds += other.basinBuilds;
        basinCertified += other.basinCertified;
        basinBuildWork += other.basinBuildWork;
        basinChecks += other.basinChecks;
        basinProofs += other.basinProofs;
        slowestRowMilliseconds = qMax(slowestRowMilliseconds, other.slowestRowMilliseconds);
        return *this;
    }

    // The work in lane-iteration equivalents, as measured on AVX-512 on one core: a ball step
    // costs about three lane-iterations; a basin trap's build about 40000 plus 150 per unit of
    // its work (which overstates the Newton steps of cycles that turn out not to attract), and
    // a membership test about 10000 (0.8 to 2.5 us at degrees 8 to 32).
    quint64 weighted() const
    {
        return laneIterations + probeIterations + 3 * ballSteps + 40000 * basinBuilds
            + 150 * basinBuildWork + 10000 * basinChecks;
    }
};

} // namespace FastRender

#endif // PASSSTATS_H
