// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PASSSCHEDULE_H
#define PASSSCHEDULE_H

// The passes in which the worker renders a view: their depths and which pass follows which.
namespace PassSchedule {

constexpr int NumPasses = 8;

// Iteration limit of a pass: 96, 288, 1056, ... 2^20 + 32. Every limit is even, as the plain
// kernel tests the escape every second iteration.
constexpr int depth(int pass)
{
    return (1 << (2 * pass + 6)) + 32;
}

// The pass after `pass`: one without a coloured point in pass 0 goes on with pass 4.
constexpr int next(int pass, bool anyColoured)
{
    return pass == 0 && !anyColoured ? 4 : pass + 1;
}

} // namespace PassSchedule

#endif // PASSSCHEDULE_H
