// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef BASINTRAP_P_H
#define BASINTRAP_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the trap's interface. It is the trap's own and that of its tests,
// which check its enclosures and bounds step by step.
//

#include "cycleproof.h"

#include <cstdint>
#include <vector>

struct BasinComplex
{
    double re;
    double im;
};

using BasinPolynomial = std::vector<BasinComplex>; // coefficients of u^0, u^1, ...

class BasinTrapPrivate
{
public:
    BasinTrapPrivate(double cx, double cy, int period, int degree,
                     const CycleProof::Rounding &rounding = CycleProof::Sound);

    // Newton's method for the cycle point from (a, b); false where it does not attract.
    bool refineCycle(double a, double b);
    // psi's coefficients from the series, then the models' polynomials P_0 .. P_p.
    void buildSeries();
    void carryModel();
    // The models' remainders r_0 .. r_p for the disc of radius `radius`; false where a set on
    // the way can pass the escape test or a bound is not finite.
    bool remainders(double radius, std::vector<double> *out = nullptr) const;
    // Whether the trap of radius `radius` is mapped into itself: the whole check.
    bool certifies(double radius) const;
    // Scans radii from large to small and keeps the largest certified one.
    void certify();
    bool contains(double a, double b) const;

    // The next double above and below x, the rounding of every bound.
    static double roundedUp(double x);
    static double roundedDown(double x);
    // Bounds of psi over discs centred at 0, rounded towards safety.
    static double derivativeLowerBound(const BasinPolynomial &psi, double radius);
    static double secondDerivativeBound(const BasinPolynomial &psi, double radius);
    static double reachBound(const BasinPolynomial &psi, double radius);
    // Newton's approximation u of psi's preimage of (a, b), with eta >= |psi(u) - (a, b)| and
    // m <= |psi'(u)|: step 10 of the argument.
    struct Enclosure
    {
        BasinComplex u;
        double residual; // eta
        double slope; // m
    };
    static Enclosure enclosure(const BasinPolynomial &psi, const BasinPolynomial &derivative,
                               double a, double b);
    // The inverse test: whether (a, b) is psi(u) for some |u| <= radius, shown around Newton's
    // approximation of u. `derivative` holds psi's derivative's coefficients as computed, and
    // `secondBound` bounds |psi''| over the disc.
    static bool inverseEncloses(const BasinPolynomial &psi, const BasinPolynomial &derivative,
                                double radius, double secondBound, double a, double b);
    static BasinPolynomial derivativeOf(const BasinPolynomial &psi);

    double cx;
    double cy;
    int period;
    int degree;
    CycleProof::Rounding rounding;

    BasinComplex centre { 0.0, 0.0 };
    BasinComplex lambda { 0.0, 0.0 };
    bool attracting = false;
    BasinPolynomial psi;
    BasinPolynomial derivative;
    std::vector<BasinPolynomial> steps; // P_0 .. P_p
    std::vector<double> stepModuli; // |p_k| of P_j, rounded up, at j * (degree + 1) + k
    std::vector<double> stepNorms; // |Re p_k| + |Im p_k| of P_j, rounded up, likewise
    std::vector<double> constantErrors; // of P_1 .. P_p's constant coefficients, rounded up
    std::vector<double> mismatch; // |[P_p]_k - b_k lambda^k|, rounded up

    // psi's variable is u / scale, scale a power of two: R in that variable, and T's radius in
    // the true one is radius * scale.
    double scale = 1.0;
    double radius = 0.0;
    double outerRadius = 0.0;
    double secondBound = 0.0;
    int64_t work = 0;
};

#endif // BASINTRAP_P_H
