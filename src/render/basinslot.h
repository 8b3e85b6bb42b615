// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef BASINSLOT_H
#define BASINSLOT_H

#include "basintrap.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace FastRender {

// A lane's basin trap: built once for the lane's point when its cycle attracts but the ball
// proof is far off, and dropped with the lane. The lanes check their values against it at the
// counts where the orbit is near the trap's centre.
struct BasinSlot
{
    std::shared_ptr<const BasinTrap> trap; // immutable once built: copies may share it
    double cx = 0.0; // the point the trap was built for
    double cy = 0.0;
    int64_t phase = 0; // a count at which the orbit was next to the trap's centre
    int64_t builtAtCount = 0; // the orbit's count at the build
    bool certified = false; // trap->isCertified(), kept for the lanes' quick test

    // Whether the slot holds a trap built for the point (x, y), the same doubles, zeros of the
    // same sign (a NaN point is served by none): a trap is about one point's map only.
    bool servesPoint(double x, double y) const
    {
        return trap && x == cx && y == cy && std::signbit(x) == std::signbit(cx)
            && std::signbit(y) == std::signbit(cy);
    }
    bool isCertifiedFor(double x, double y) const { return certified && servesPoint(x, y); }
    void clear()
    {
        trap.reset();
        certified = false;
    }
};

} // namespace FastRender

#endif // BASINSLOT_H
