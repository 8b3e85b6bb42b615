// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef ESCAPETIME_H
#define ESCAPETIME_H

#include <QtGlobal>

struct View;

// The plain escape-time computation of z <- z^2 + c, started at z = c, exactly as the renderer
// defines it. It is the reference form: any faster path must reproduce its pixels bit for bit.
namespace EscapeTime {

// The loop's step z <- z*z + c at z = a + bi: a' = (a*a - b*b) + cx and b' = (2a)*b + cy, each
// operation rounded to nearest in this order. Every computation of an orbit, plain or in SIMD
// lanes (T a vector type), goes through it, so that they all round alike and agree bit for bit.
// It comes in parts for the lanes, which keep the square z*z from one iteration to the next and
// reuse a*a and b*b for the escape test: the square from a, b and those two, then + c. 2a is
// computed as a + a, which is exact like 2*a and needs no constant vector. Always inlined, so that
// the vectors' code compiles as if the operations were written out in place.
template<typename T>
struct Step
{
    Q_ALWAYS_INLINE static T squareReal(T aa, T bb) { return aa - bb; }
    Q_ALWAYS_INLINE static T squareImag(T a, T b) { return (a + a) * b; }
    Q_ALWAYS_INLINE static T plusPoint(T square, T c) { return square + c; }

    Q_ALWAYS_INLINE static T real(T a, T b, T cx)
    {
        return plusPoint(squareReal(a * a, b * b), cx);
    }
    Q_ALWAYS_INLINE static T imag(T a, T b, T cy) { return plusPoint(squareImag(a, b), cy); }
};

// Number of iterations after which the point (ax, ay) first exceeds the squared magnitude 4,
// or maxIterations when it stays within it (the limit is tested every second iteration).
int iterationCount(double ax, double ay, int maxIterations);

// Row `row` of the view's image, from 0 at the top: the points view.planeX(column) at the
// imaginary part view.planeY(row) for the columns 0 to view.size.width() - 1, written to
// scanLine[column], in the colours of Colormap::colourAt().
// Returns whether any point escaped.
bool renderRowPlain(const View &view, int row, int maxIterations, const uint *colormap,
                    uint *scanLine);

} // namespace EscapeTime

#endif // ESCAPETIME_H
