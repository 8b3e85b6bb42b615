// SPDX-License-Identifier: GPL-3.0-or-later
#include "targetcheck.h"

#include "colormap.h"
#include "escapetime.h"
#include "fastrender.h"
#include "passschedule.h"
#include "renderer.h"
#include "view.h"

#include <hwy/targets.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace FastRender {
namespace {

    constexpr int CheckWidth = 64;
    constexpr int CheckRows = 4;
    constexpr QSize CheckSize(CheckWidth, CheckRows);

    // Rows that take every path of the renderer: escapes after few and after many iterations,
    // points proven by a repeated value and next to a fixed point, points that stay at the depth,
    // orbits that overflow to infinity and NaN; each view in two passes, so that the second
    // finds coloured and proven points. Rounding faults show late: with fused multiply-adds, the
    // deep boundary differs in a dozen of its points at the depth of pass 3, in none before.
    const View CheckViews[] = {
        { -0.75, 0.0, 0.02, CheckSize }, // the period-2 bulb and the main cardioid
        { -0.743643887037151, 0.131825904205330, 1e-9, CheckSize }, // deep at the boundary
        { 0.25 - 1e-4, 0.0, 1e-7, CheckSize }, // inside the cusp
        { -1e300, 1e300, 1e299, CheckSize }, // overflow
        { std::numeric_limits<double>::quiet_NaN(), 0.0, 0.1, CheckSize },
    };
    constexpr int CheckPasses[] = { 0, 3 };

    bool rendersExactly(const RowTamper &tamper)
    {
        uint colormap[Colormap::ColormapSize];
        for (int i = 0; i < Colormap::ColormapSize; ++i)
            colormap[i] = 0xff000000u | uint(i + 1); // a colour of its own for every count
        std::vector<uint> image(size_t(CheckWidth) * CheckRows);
        std::vector<uint> expected(CheckWidth);
        Renderer renderer;

        for (const View &view : CheckViews) {
            std::fill(image.begin(), image.end(), Colormap::Black);
            renderer.startView(view, colormap);
            for (const int pass : CheckPasses) {
                const int depth = PassSchedule::depth(pass);
                renderer.renderPass(depth, image.data(), CheckWidth);
                for (int row = 0; row < CheckRows; ++row) {
                    uint *rendered = &image[size_t(row) * CheckWidth];
                    if (tamper)
                        tamper(rendered, CheckWidth);
                    EscapeTime::renderRowPlain(view, row, depth, colormap, expected.data());
                    if (!std::equal(expected.begin(), expected.end(), rendered))
                        return false;
                }
            }
        }
        return true;
    }

    // Highway's bit of the compiled target with this name, or 0.
    int64_t compiledTargetNamed(const char *name)
    {
        for (int64_t targets = compiledTargets(); targets != 0; targets &= targets - 1) {
            const int64_t target = targets & -targets;
            if (std::strcmp(hwy::TargetName(target), name) == 0)
                return target;
        }
        return 0;
    }

} // namespace

bool selectExactTarget(const RowTamper &tamper)
{
    int64_t disabled = 0;
    for (;;) {
        const char *name = dispatchedTargetName();
        if (rendersExactly(tamper))
            return true;
        const int64_t target = compiledTargetNamed(name);
        // Highway prefers lower bits: a compiled target on a higher one is a fallback.
        const uint64_t thisAndBetter = (uint64_t(target) << 1) - 1;
        const bool fallbackLeft
            = target != 0 && (uint64_t(compiledTargets()) & ~thisAndBetter) != 0;
        if (!fallbackLeft) {
            qWarning("The SIMD target %s renders differently from the plain computation, and no "
                     "other is left",
                     name);
            return false;
        }
        qWarning("The SIMD target %s renders differently from the plain computation; not used",
                 name);
        // The next dispatch chooses among the targets left. Highway chooses again among all the
        // CPU has whenever anything else calls hwy::SupportedTargets(); the program never does.
        disabled |= target;
        hwy::DisableTargets(disabled);
        if (std::strcmp(dispatchedTargetName(), name) == 0) {
            qWarning("The SIMD target %s cannot be disabled", name);
            return false;
        }
    }
}

} // namespace FastRender
