// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef ZOOMWALK_H
#define ZOOMWALK_H

#include "view.h"

#include <QtGlobal>

#include <optional>
#include <random>
#include <vector>

// Walks a user might take towards the boundary: from the initial window, twelve steps, each ten
// times deeper and centred on one of the slowest-escaping points of a coarse grid over the view
// before, picked by a generator seeded per walk. Every view is rendered as the worker renders
// it; the table gives per view the time to its first image and to its last pass, the work the
// renderer did and the least work any exact renderer needs, then their medians and 90th
// percentiles over all views.
namespace ZoomWalk {

constexpr int Steps = 12;
constexpr int GridColumns = 44;
constexpr int GridRows = 32;
constexpr int Candidates = 8; // the slowest escapes of the grid, one of which is picked
constexpr int CandidateDepth = 20000; // a candidate escapes in fewer iterations

constexpr const char *DefaultSeeds = "1-12";

// Seeds from a list such as "1-12" or "3,7,20-25"; none when the list is malformed.
std::optional<std::vector<quint64>> parseSeeds(const char *list);

// The next view of a walk: centred on one of the `Candidates` points of the grid over `view`
// that escape last below `CandidateDepth`, chosen by `generator`, at a tenth of the scale (no
// finer than the view allows). None when no point of the grid escapes below that depth.
std::optional<View> nextView(const View &view, std::mt19937_64 &generator);

// Element `fraction` of the way through `values` by nearest rank: the smallest value that at
// least that fraction of them does not exceed. 0 for no values.
double percentile(std::vector<double> values, double fraction);

// Renders the walks of `seeds` and prints their table; returns the process's exit status.
int run(const std::vector<quint64> &seeds, const uint *colormap);

} // namespace ZoomWalk

#endif // ZOOMWALK_H
