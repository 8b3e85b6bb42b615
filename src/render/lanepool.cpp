// SPDX-License-Identifier: GPL-3.0-or-later
#include "lanepool.h"

#include <algorithm>

namespace FastRender {

// Prepares the lane pool for a pass, renders rows through the plain kernel, and carries undecided
// points from one pass to the next. startPass() must run first, since the others read the width,
// depth and resume store it sets. saveResumed() copies a lane's kept fields into a record and puts
// its number in the point's index entry; resumeInLane() reads them back through the same field
// tables.
void LanePool::startPass(int columns, int depth, bool fresh, ResumeStore *resumed, bool coloured)
{
    width = columns;
    maxIterations = depth;
    freshPass = fresh;
    resume = fresh ? nullptr : resumed;
    anyEscaped = coloured;
    work = PassStats();
    freeLanes = ~quint32(0);
    idleLanes = 0;
    waitingBegin = waitingEnd = 0;
    std::fill(std::begin(pixel), std::end(pixel), nullptr);
    for (BasinSlot &slot : basin)
        slot.clear();
}

bool renderRowWithoutSimd(LanePool &lanes, int row, uint *scanLine, const uchar *proven,
                          RowSpan *span)
{
    const double ay = lanes.view.planeY(row);
    const bool wholeRow = !span || lanes.freshPass;
    const int end = wholeRow ? lanes.width : span->end;
    // Starts inverted so that notePending() can narrow it by min and max: pending columns 40 and
    // 57 give [40, 58), and with none pendingSpan() returns an empty span.
    lanes.pendingBegin = end;
    lanes.pendingEnd = 0;
    for (int column = wholeRow ? 0 : span->begin; column < end; ++column) {
        uint &pixel = scanLine[column];
        if (!lanes.freshPass) {
            if (pixel != Colormap::Black) {
                lanes.anyEscaped = true;
                continue;
            }
            if (proven && proven[column])
                continue;
        }
        const double ax = lanes.view.planeX(column);
        const int numIterations = EscapeTime::iterationCount(ax, ay, lanes.maxIterations);
        lanes.work.laneIterations += quint64(numIterations);
        pixel = Colormap::colourAt(lanes.colormap, numIterations, lanes.maxIterations);
        if (numIterations < lanes.maxIterations)
            lanes.anyEscaped = true;
        else
            notePending(lanes, column);
    }
    if (span)
        *span = pendingSpan(lanes);
    // Asked only after the whole row, so its pixels and span are complete even when this returns
    // false.
    return !stopRequested(lanes);
}

void saveResumed(LanePool &p, int slot)
{
    ResumeStore &store = *p.resume;
    uint32_t id = p.record[slot];
    // A resumed point overwrites its own record; only a new one takes a number. Numbers start at
    // 1, so a capacity of 4 holds three points.
    if (id == 0) {
        if (store.used >= store.capacity)
            return;
        id = store.used++;
    }
    const PointStates &s = p.lanes;
    ResumeRecord &r = store.records[id];
    for (std::size_t i = 0; i < std::size(KeptDoubles); ++i)
        r.doubles[i] = (s.*KeptDoubles[i].array)[slot];
    for (std::size_t i = 0; i < std::size(KeptCounts); ++i)
        r.counts[i] = (s.*KeptCounts[i].array)[slot];
    *p.resumeEntry[slot] = id;
}

void resumeInLane(LanePool &p, int slot, int column, double ay, uint *scanLine, uchar *proven,
                  uint32_t *resumeRow)
{
    const uint32_t id = resumeRow[column];
    const ResumeRecord &r = p.resume->records[id];
    PointStates &s = p.lanes;
    for (std::size_t i = 0; i < std::size(KeptDoubles); ++i)
        (s.*KeptDoubles[i].array)[slot] = r.doubles[i];
    for (std::size_t i = 0; i < std::size(KeptCounts); ++i)
        (s.*KeptCounts[i].array)[slot] = r.counts[i];
    // The squares are not in the record, so they are recomputed from the restored value.
    setOrbitValue(s, slot, s.a[slot], s.b[slot]);
    s.cx[slot] = p.view.planeX(column);
    // Emptied while the point is in flight, so a point decided in this pass leaves no entry
    // behind; the lane keeps the number for saveResumed().
    resumeRow[column] = 0;
    occupyLane(p, slot, ay, scanLine + column, proven + column, resumeRow + column, id);
    ++p.work.resumedPoints;
}

} // namespace FastRender
