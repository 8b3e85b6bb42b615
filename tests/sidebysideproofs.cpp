// SPDX-License-Identifier: GPL-3.0-or-later
// The renderer's per-target cycle proofs, reached by the tests as Highway's own tests reach
// theirs: Highway compiles this file once per SIMD target, like fastrender.cpp, with the same
// per-target headers, and a call dispatches to the best target not disabled, which the tests
// restrict to each target in turn.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "sidebysideproofs.cpp"
#include <hwy/foreach_target.h> // must come before highway.h
#include <hwy/highway.h>

#include "laneiteration-inl.h"
#include "proofsidebyside-inl.h"

#include "lanepool.h"
#include "sidebysideproofs.h"

HWY_BEFORE_NAMESPACE();
namespace FastRender {
namespace HWY_NAMESPACE {

#if HWY_HAVE_FLOAT64
    int proveDueLanesOnTarget(LanePool &p)
    {
        proveDueLanes(p);
        return Slots;
    }
#else // no double-precision vectors on this target
    int proveDueLanesOnTarget(LanePool &)
    {
        return 0;
    }
#endif

} // namespace HWY_NAMESPACE
} // namespace FastRender
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace FastRender {

HWY_EXPORT(proveDueLanesOnTarget);

int proveDueLanesOnBestTarget(LanePool &lanes)
{
    return HWY_DYNAMIC_DISPATCH(proveDueLanesOnTarget)(lanes);
}

} // namespace FastRender
#endif // HWY_ONCE
