// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WORKERPATH_H
#define WORKERPATH_H

#include "view.h"

#include <QSize>
#include <QtGlobal>

#include <vector>

// The real worker path, as the window sees it: a request to a fresh worker, every emitted image
// taken in the main thread's event loop through the queued signal, as the window's slot takes it.
// Uses only the worker's public interface, so that it builds against any version of it: one that
// takes the view as a View value and an older one that takes its parts.
struct WorkerPathResult
{
    std::vector<double> emissions; // milliseconds from the request to each image's arrival
    double peakMegabytes = 0.0; // the process's peak resident set during the render
};

// `emissions`: how many images the view gives (8, or 4 when pass 0 is all black). With `views`
// above 1, the same worker and receiver render the view that often, one after the other, and
// the times are those of the last: with the worker's memory warm, and the receiver holding the
// last image of the view before, as a window does.
WorkerPathResult measureWorkerPath(const View &view, int emissions, int views = 1);

// Peak resident set of the process since the last reset, in megabytes (0 where unknown), and
// the reset of it to the current resident set.
double peakResidentMegabytes();
void resetPeakResident();

#endif // WORKERPATH_H
