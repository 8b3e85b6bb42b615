// SPDX-License-Identifier: GPL-3.0-or-later
#include "targetchoice.h"

#include "fastrender.h"

#include <hwy/targets.h>

#include <cstdint>
#include <cstring>

namespace {

// The targets the renderer was compiled for, that this processor runs, in Highway's order: a
// lower bit is a better target.
int64_t usableTargets()
{
    return FastRender::compiledTargets() & hwy::SupportedTargets();
}

std::string namesOf(int64_t targets)
{
    std::string names;
    for (; targets != 0; targets &= targets - 1) {
        names += names.empty() ? "" : ", ";
        names += hwy::TargetName(targets & -targets);
    }
    return names;
}

int64_t targetNamed(const char *name, int64_t targets)
{
    for (; targets != 0; targets &= targets - 1) {
        const int64_t target = targets & -targets;
        if (std::strcmp(hwy::TargetName(target), name) == 0)
            return target;
    }
    return 0;
}

} // namespace

std::string restrictDispatchTo(const char *name)
{
    const int64_t usable = usableTargets();
    const int64_t target = targetNamed(name, usable);
    if (target == 0) {
        const bool compiled = targetNamed(name, FastRender::compiledTargets()) != 0;
        return std::string("no SIMD target ") + name
            + (compiled ? " on this processor" : " in this build") + "; the targets here are "
            + namesOf(usable);
    }
    // Every better target off. This also makes the next dispatch choose again; asking Highway
    // for the supported targets after this would make it choose among all of them once more.
    hwy::DisableTargets(target - 1);
    const char *dispatched = FastRender::dispatchedTargetName();
    if (std::strcmp(dispatched, name) != 0)
        return std::string("the renderer dispatches to ") + dispatched + ", not to " + name;
    return {};
}
