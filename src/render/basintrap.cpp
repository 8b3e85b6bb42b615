// SPDX-License-Identifier: GPL-3.0-or-later
#include "basintrap.h"
#include "basintrap_p.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

// Why a double in the trap is black.
//
// Notation. F is the loop's step on a double z = a + bi for c = cx + cy i,
//     a' = fl(fl(fl(a*a) - fl(b*b)) + cx),   b' = fl(fl(fl(2*a)*b) + cy),
// f(z) = z*z + c the exact map. u = 2^-53, eta = 2^-1074; a rounded operation gives
// (x op y)(1 + e) + h with |e| <= u, |h| <= eta (h only for products that underflow), and
// |fl(x) - x| <= u |fl(x)| for sums. For complex x, |x| <= l1(x) = |Re x| + |Im x|, and
// l1(x y) <= l1(x) l1(y). psi(u) = sum_k p_k u^k is the polynomial with the double coefficients
// stored (p_0 = z*, p_1 a power of two, the scale of psi's variable); T = psi(D_R), D_R the
// closed disc |u| <= R. Everything is about psi as that exact polynomial: how well it
// approximates the true conjugacy decides R, never soundness.
//
// 1. Rounding of one step. Let s = |z|^2. fl(a*a) and fl(b*b) err by at most u a^2 + eta and
//    u b^2 + eta, together u s + 2 eta; their difference lies within max(fl(a*a), fl(b*b)) <=
//    s (1 + u) + eta, so its rounding adds u (s (1 + u) + eta); the sum with cx adds
//    u ((s (1 + u) + eta)(1 + u) + |cx|) + eta. fl(2*a) is exact, |2ab| <= s, so fl(fl(2a)*b)
//    errs by u s + eta and the sum with cy by u (s (1 + u) + eta + |cy|). Together
//        |F(z) - f(z)| <= u (5 (1 + u)^2 s + (1 + u)(|cx| + |cy|)) + 9 eta
//                      <= E(S) = u (6 S + 2 (|cx| + |cy|)) + Tiny,   for any S >= s,
//    with Tiny = 2^-1000: the bound CycleProof::Sound describes (relative u, absolute Tiny).
// 2. Upward evaluation. up(x op y) = nextafter(fl(x op y), +inf) is at or above the exact
//    x op y, subnormal or not, and the operations used on bounds (+, *, sqrt of non-negative
//    values) are monotone; so every bound below evaluated with up() from upper bounds is an
//    upper bound, and with down() (towards -inf) from lower bounds a lower bound.
// 3. The products. A complex product fl(x (*) y) as the code computes it (ac - bd, ad + bc) errs
//    by at most g2 l1(x) l1(y) + Tiny, g2 = 2^-51 >= 2u / (1 - 2u). A sum of n such products,
//    each added in turn, errs by at most g_{n+1} times the sum of the products' l1 bounds
//    (recursive summation), g_n = n 2u >= n u / (1 - n u) for n u <= 1/2. Exact products
//    (Dekker's, without a fused multiply-add) and sums (Knuth's) give x op y = value + error
//    exactly; a product that underflows errs by a few eta, within Tiny.
// 4. The Taylor models. Claim: for j = 0 .. p, every u in D_R and every double z = psi(u), the
//    loop's value w_j = F^j(z) satisfies |w_j - P_j(u)| <= r_j, with P_0 = psi, r_0 = 0. Step
//    j -> j + 1, for such u and z: let A_k = |p_k| R^k and L_k = l1(p_k) R^k for P_j's
//    coefficients p_k, M_j = sum A_k >= |P_j(u)|, rho_j = M_j + r_j >= |w_j|. Let
//    Q = P_j^2 + c = sum_{k <= 2d} q_k u^k exactly and P_{j+1} the coefficients q~_k, k <= d,
//    computed by carryModel(). Then
//        F(w) - P_{j+1}(u) = [F(w) - f(w)] + [w^2 - P_j(u)^2] + [sum_{k<=d} (q_k - q~_k) u^k]
//                          + [sum_{k>d} q_k u^k]
//    and the four terms are at most
//      (a) E(rho_j^2) by 1, as |w| <= rho_j;
//      (b) |w - P_j(u)| |w + P_j(u)| <= r_j (2 M_j + r_j);
//      (c) the coefficients' rounding. q_0 = p_0^2 + c is split by squarePlus() into exact
//          heads and tails (3); q~_0 = fl(head + fl(tails)) errs by at most u l1(q~_0) (the
//          last rounding, componentwise) + 6u sum |tails| (g_3 of the tails' three roundings)
//          + 2 Tiny. For k >= 1, q~_k sums the pairs i < k - i doubled exactly and the middle
//          square once, at most k/2 + 1 products: by 3 it errs by at most g_{d+4} sum_{i+l=k}
//          l1(p_i) l1(p_l) + 4 (d + 2) eta, the latter within Tiny. Times |u|^k <= R^k and
//          summed: g_{d+4} sum_{i+l<=d, (i,l) != (0,0)} L_i L_l + Tiny sum_k R^k, the sum
//          computed as L_0 S_d + sum_{i>=1} L_i (L_0 + S_{d-i}), S_k = L_1 + .. + L_k;
//      (d) sum_{i+l>d} A_i A_l >= sum_{k>d} |q_k| R^k, as sum_i A_i (A_{d-i+1} + .. + A_d).
//    r_{j+1} = up((a) + (b) + (c) + (d)) closes the induction. remainders() computes this.
// 5. The escape test. If up(rho_j * rho_j) <= 3.99, every w_j has a^2 + b^2 <= 3.99 and the
//    computed test value is at most 3.99 (1 + u)^2 + 3 eta < 4: no w_j passes the test. This is
//    checked for j = 0 .. p.
// 6. The last model against psi(lambda u). Let L be the double multiplier (lambda), Lk~ the
//    computed powers, each within e_k of L^k (e_0 = 0, e_{k+1} = l1(L) e_k + g2 l1(Lk~) l1(L)
//    + Tiny, by 3), x_k = fl([P_p]_k - fl(p_k (*) Lk~)), which lies within
//    u l1(x_k) + g2 l1(p_k) l1(Lk~) + Tiny + l1(p_k) e_k of [P_p]_k - p_k L^k. With m_k >=
//    |x_k| plus that (mismatch), D = sum m_k R^k >= |P_p(u) - psi(L u)| on D_R, and
//    |F^p(z) - psi(L u)| <= r_p + D.
// 7. Inverse function (Rouche). Let v with |v| + s <= R, y a point with |y - psi(v)| < delta,
//    and |psi(w) - psi(v)| > delta on the circle |w - v| = s. Then psi(w) - y and
//    psi(w) - psi(v) differ by less than |psi(w) - psi(v)| on the circle, so they have as many
//    zeros inside it, at least one (w = v): y = psi(w) with |w| < R, y lies in T. On the
//    circle, by Taylor's formula along the segment (inside D_R),
//        |psi(w) - psi(v)| >= |psi'(v)| s - M2 s^2 / 2,   M2 >= sup_{D_R} |psi''|,
//    and M2 = sum k (k-1) |p_k| R^(k-2) will do; where |v| <= rho, |psi'(v)| >= m =
//    |p_1| - sum_{k>=2} k |p_k| rho^(k-1). No injectivity of psi is needed.
// 8. Closing the loop (certifies()). With v = L u, |v| <= rho = up(|L| R), m the bound of 7
//    for rho and s = min(down(R - rho), down(m / M2)) (any s in (0, R - rho] will do; m / M2
//    makes the margin largest): if up(r_p + D) < down(m s - M2 s^2 / 2), then by 6 and 7
//    F^p(z) lies in T for every u in D_R and double z = psi(u), and by 4 and 5 none of F^j(z),
//    j <= p, passes the escape test. certifies() asks in addition that the bound of 7 for
//    rho = R be positive: psi is then one-to-one on D_R, since |psi(u) - psi(v)| >= |u - v| m,
//    and the membership test below finds psi' away from 0 all over T. Soundness does not need it.
// 9. The orbit. The loop's values are doubles and F depends on z alone: if its value z_n at
//    count n is a double in T, then z_{n+p} = F^p(z_n) is a double in T by 8, and by induction
//    on the periods no value from z_n on passes the escape test: the point is black at every
//    depth. The argument is about the doubles of T only; T's other points never occur.
// 10. Membership (contains()). For a double z: Newton in doubles gives u~ (any u~ will do).
//    Horner's scheme evaluates psi(u~) and psi'(u~) with a running bound of its rounding: with
//    h~_k = fl(fl(h~_{k+1} (*) u~) + c_k), the error of h~_k is at most u l1(h~_k) +
//    g2 l1(h~_{k+1}) l1(u~) + Tiny + l1(u~) times h~_{k+1}'s error (+ u l1(c_k) where c_k is a
//    rounded k p_k of the derivative), by 3. Then eta >= |psi(u~) - z|, m~ <= |psi'(u~)|, and
//    if for s = min(down(R - |u~|), down(m~ / M2)) > 0, eta < m~ s - M2 s^2 / 2, then
//    z = psi(w) for some |w| < R by 7 around v = u~: z lies in T.
//
// What the certification does not rely on: the Newton point, the multiplier, the series' b_k.
// They only make the check succeed for a large R.

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr double Tiny = 0x1p-1000;
constexpr double G2 = 0x1p-51; // g2 of 3
constexpr double Unit = 0x1p-53;

// The next double towards +inf or -inf, as std::nextafter gives it, without its call.
inline double nextTowards(double x, bool upwards)
{
    if (x != x || x == (upwards ? Infinity : -Infinity))
        return x;
    if (x == 0.0)
        return upwards ? 0x1p-1074 : -0x1p-1074;
    uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    // The magnitude's bits count up away from 0 on either side.
    bits = (x > 0.0) == upwards ? bits + 1 : bits - 1;
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}
inline double up(double x)
{
    return nextTowards(x, true);
}
inline double down(double x)
{
    return nextTowards(x, false);
}
double addUp(double x, double y)
{
    return up(x + y);
}
double mulUp(double x, double y)
{
    return up(x * y);
}
double subDown(double x, double y)
{
    return down(x - y);
}
double mulDown(double x, double y)
{
    return down(x * y);
}

// l1(x) rounded up; |x| rounded up and down, the squares' bounds replaced by the components'
// where they overflow or underflow.
double normUp(const BasinComplex &x)
{
    return addUp(std::fabs(x.re), std::fabs(x.im));
}
double modulusUp(const BasinComplex &x)
{
    return std::fmin(up(std::sqrt(addUp(mulUp(x.re, x.re), mulUp(x.im, x.im)))), normUp(x));
}
double modulusDown(const BasinComplex &x)
{
    const double squares = down(mulDown(x.re, x.re) + mulDown(x.im, x.im));
    return std::fmax(down(std::sqrt(std::fmax(squares, 0.0))),
                     std::fmax(std::fabs(x.re), std::fabs(x.im)));
}

BasinComplex times(const BasinComplex &x, const BasinComplex &y)
{
    return { x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re };
}

// g_n of 3 for the unit roundoff `unit`: n 2u >= n u / (1 - n u).
double gammaOf(int n, double unit)
{
    return mulUp(double(n), 2 * unit);
}

// The loop's own step, as the plain kernel computes it.
BasinComplex loopStep(const BasinComplex &z, double cx, double cy)
{
    return { (z.re * z.re - z.im * z.im) + cx, (2 * z.re) * z.im + cy };
}

// x op y = value + error exactly (Dekker's product without a fused multiply-add, Knuth's sum),
// the product where nothing underflows.
struct Exact
{
    double value;
    double error;
};

Exact exactSum(double x, double y)
{
    const double sum = x + y;
    const double back = sum - x;
    return { sum, (x - (sum - back)) + (y - back) };
}

double highHalf(double x)
{
    const double scaled = 134217729.0 * x; // 2^27 + 1
    return scaled - (scaled - x);
}

Exact exactProduct(double x, double y)
{
    const double xHigh = highHalf(x);
    const double xLow = x - xHigh;
    const double yHigh = highHalf(y);
    const double yLow = y - yHigh;
    const double product = x * y;
    return { product, ((xHigh * yHigh - product) + xHigh * yLow + xLow * yHigh) + xLow * yLow };
}

// p^2 + c rounded once but for its tails, and a bound of its error: step 4 (c).
BasinComplex squarePlus(const BasinComplex &p, double cx, double cy, double unit, double *error)
{
    const Exact aa = exactProduct(p.re, p.re);
    const Exact bb = exactProduct(p.im, p.im);
    const Exact difference = exactSum(aa.value, -bb.value);
    const Exact real = exactSum(difference.value, cx);
    const double realTail = ((difference.error + real.error) + aa.error) - bb.error;
    const Exact ab = exactProduct(p.re, p.im);
    const Exact imaginary = exactSum(2 * ab.value, cy);
    const double imaginaryTail = imaginary.error + 2 * ab.error;
    const BasinComplex result { real.value + realTail, imaginary.value + imaginaryTail };
    double tails = addUp(addUp(std::fabs(difference.error), std::fabs(real.error)),
                         addUp(std::fabs(aa.error), std::fabs(bb.error)));
    tails = addUp(tails, addUp(std::fabs(imaginary.error), std::fabs(2 * ab.error)));
    *error = addUp(addUp(mulUp(unit, normUp(result)), mulUp(6 * unit, tails)), 2 * Tiny);
    return result;
}

// R^0 .. R^d, each rounded up.
std::vector<double> powersUp(double radius, int degree)
{
    std::vector<double> powers(std::size_t(degree) + 1, 1.0);
    for (std::size_t k = 1; k < powers.size(); ++k)
        powers[k] = mulUp(powers[k - 1], radius);
    return powers;
}

// Horner's scheme alone, for Newton's steps.
BasinComplex evaluated(const BasinPolynomial &poly, const BasinComplex &u)
{
    if (poly.empty())
        return { 0.0, 0.0 };
    BasinComplex h = poly.back();
    for (std::size_t k = poly.size() - 1; k-- > 0;) {
        const BasinComplex t = times(h, u);
        h = { t.re + poly[k].re, t.im + poly[k].im };
    }
    return h;
}

struct HornerValue
{
    BasinComplex value;
    double error; // bound of |computed - exact|, step 10
};

// Horner's scheme with its running error bound; `rounded` when the coefficients are themselves
// rounded values of the exact ones (within u of their l1 norm).
HornerValue horner(const BasinPolynomial &poly, const BasinComplex &u, bool rounded)
{
    if (poly.empty())
        return { { 0.0, 0.0 }, 0.0 };
    const double normU = normUp(u);
    BasinComplex h = poly.back();
    double error = rounded ? mulUp(Unit, normUp(h)) : 0.0;
    for (std::size_t k = poly.size() - 1; k-- > 0;) {
        const double carried
            = addUp(mulUp(error, normU), addUp(mulUp(G2, mulUp(normUp(h), normU)), Tiny));
        const BasinComplex t = times(h, u);
        h = { t.re + poly[k].re, t.im + poly[k].im };
        error = addUp(carried, mulUp(Unit, normUp(h)));
        if (rounded)
            error = addUp(error, mulUp(Unit, normUp(poly[k])));
    }
    return { h, error };
}

} // namespace

double BasinTrapPrivate::roundedUp(double x)
{
    return up(x);
}

double BasinTrapPrivate::roundedDown(double x)
{
    return down(x);
}

BasinTrapPrivate::BasinTrapPrivate(double cx, double cy, int period, int degree,
                                   const CycleProof::Rounding &rounding)
    : cx(cx), cy(cy), period(period), degree(degree), rounding(rounding)
{
    Q_ASSERT(period >= 1);
    Q_ASSERT(degree >= 2 && degree <= 4096);
}

// Newton's method on g(z) - z, g = f^p, in doubles: its accuracy decides R, never soundness.
bool BasinTrapPrivate::refineCycle(double a, double b)
{
    BasinComplex z { a, b };
    BasinComplex derivative { 1.0, 0.0 };
    bool converged = false;
    for (int round = 0; round < 64 && !converged; ++round) {
        BasinComplex w = z;
        derivative = { 1.0, 0.0 };
        for (int j = 0; j < period; ++j) {
            derivative = times({ 2 * w.re, 2 * w.im }, derivative);
            w = loopStep(w, cx, cy);
            work += 2;
        }
        const BasinComplex q { derivative.re - 1.0, derivative.im };
        const double qq = q.re * q.re + q.im * q.im;
        if (!(qq > 0.0) || !std::isfinite(qq))
            return false;
        const BasinComplex e { w.re - z.re, w.im - z.im };
        const BasinComplex stepTaken { (e.re * q.re + e.im * q.im) / qq,
                                       (e.im * q.re - e.re * q.im) / qq };
        z = { z.re - stepTaken.re, z.im - stepTaken.im };
        if (!std::isfinite(z.re) || !std::isfinite(z.im))
            return false;
        converged = std::fabs(stepTaken.re) + std::fabs(stepTaken.im)
            <= 0x1p-48 * (std::fabs(z.re) + std::fabs(z.im) + 0x1p-48);
    }
    centre = z;
    attracting = converged && std::hypot(derivative.re, derivative.im) < 1.0;
    return attracting;
}

// The series s_0 = psi, s_{j+1} = s_j^2 + c truncated at the degree, degree by degree: with
// b_k = 0, s_p's coefficient k is M_k; the true one is M_k + lambda b_k, and psi(lambda u) =
// g(psi(u)) asks for lambda^k b_k, so b_k = M_k / (lambda^k - lambda). Setting b_k adds
// mu_j b_k to s_j's coefficient k, mu_j the product of 2 z_l for l < j.
void BasinTrapPrivate::buildSeries()
{
    const std::size_t size = std::size_t(degree) + 1;
    const std::size_t last = std::size_t(period);
    std::vector<BasinPolynomial> s(last + 1, BasinPolynomial(size, { 0.0, 0.0 }));
    std::vector<BasinComplex> mu(last + 1, { 1.0, 0.0 }); // the products of 2 z_l, l < j
    s[0][0] = centre;
    for (std::size_t j = 0; j < last; ++j) {
        s[j + 1][0] = loopStep(s[j][0], cx, cy);
        mu[j + 1] = times({ 2 * s[j][0].re, 2 * s[j][0].im }, mu[j]);
    }
    lambda = mu[last];
    scale = 1.0;
    for (std::size_t j = 0; j <= last; ++j)
        s[j][1] = mu[j];
    BasinComplex lambdaPower = lambda;
    bool truncated = false;
    for (std::size_t k = 2; k < size; ++k) {
        lambdaPower = times(lambdaPower, lambda);
        for (std::size_t j = 0; j < last; ++j) {
            BasinComplex sum { 0.0, 0.0 };
            for (std::size_t i = 0; i < k - i; ++i) {
                const BasinComplex pair = times(s[j][i], s[j][k - i]);
                sum = { sum.re + 2 * pair.re, sum.im + 2 * pair.im };
            }
            if (k % 2 == 0) {
                const BasinComplex middle = times(s[j][k / 2], s[j][k / 2]);
                sum = { sum.re + middle.re, sum.im + middle.im };
            }
            s[j + 1][k] = sum;
            work += int64_t(k / 2 + 1);
        }
        const BasinComplex divisor { lambdaPower.re - lambda.re, lambdaPower.im - lambda.im };
        const double dd = divisor.re * divisor.re + divisor.im * divisor.im;
        const BasinComplex mk = s[last][k];
        BasinComplex b { (mk.re * divisor.re + mk.im * divisor.im) / dd,
                         (mk.im * divisor.re - mk.re * divisor.im) / dd };
        const double growth = (std::fabs(b.re) + std::fabs(b.im)) / scale;
        if (!truncated && growth > 2.0 && std::isfinite(growth)) {
            // A new variable u / 2^e keeps the coefficients near the linear one's size, so that
            // the models' coefficients neither overflow nor lose the higher degrees.
            const double factor
                = std::ldexp(1.0, -int(std::ceil(std::log2(growth) / double(k - 1))));
            std::vector<double> powers(k + 1, 1.0);
            for (std::size_t i = 1; i <= k; ++i)
                powers[i] = powers[i - 1] * factor;
            for (std::size_t j = 0; j <= last; ++j) {
                for (std::size_t i = 1; i <= k; ++i)
                    s[j][i] = { s[j][i].re * powers[i], s[j][i].im * powers[i] };
            }
            b = { b.re * powers[k], b.im * powers[k] };
            scale *= factor;
        }
        // Beyond a coefficient this large the terms only spoil the bounds: psi ends there.
        if (truncated || !(std::fabs(b.re) + std::fabs(b.im) <= 0x1p300)) {
            truncated = true;
            b = { 0.0, 0.0 };
        }
        for (std::size_t j = 0; j <= last; ++j) {
            const BasinComplex added = times(mu[j], b);
            s[j][k] = { s[j][k].re + added.re, s[j][k].im + added.im };
        }
    }
    psi = s[0];
    derivative = derivativeOf(psi);
}

BasinPolynomial BasinTrapPrivate::derivativeOf(const BasinPolynomial &psi)
{
    BasinPolynomial derivative(psi.size() - 1);
    for (std::size_t k = 1; k < psi.size(); ++k)
        derivative[k - 1] = { double(k) * psi[k].re, double(k) * psi[k].im };
    return derivative;
}

// P_{j+1} = P_j^2 + c truncated, in the order step 4 of the argument bounds; then the moduli
// and norms the remainders need, and the last model's mismatch against psi(lambda u) (step 6).
void BasinTrapPrivate::carryModel()
{
    const std::size_t size = std::size_t(degree) + 1;
    steps.assign(std::size_t(period) + 1, BasinPolynomial(size, { 0.0, 0.0 }));
    steps[0] = psi;
    constantErrors.assign(std::size_t(period), 0.0);
    for (std::size_t j = 0; j < std::size_t(period); ++j) {
        const BasinPolynomial &p = steps[j];
        steps[j + 1][0] = squarePlus(p[0], cx, cy, rounding.relative, &constantErrors[j]);
        ++work;
        for (std::size_t k = 1; k < size; ++k) {
            BasinComplex sum { 0.0, 0.0 };
            for (std::size_t i = 0; i < k - i; ++i) {
                const BasinComplex pair = times(p[i], p[k - i]);
                sum = { sum.re + 2 * pair.re, sum.im + 2 * pair.im };
            }
            if (k % 2 == 0) {
                const BasinComplex middle = times(p[k / 2], p[k / 2]);
                sum = { sum.re + middle.re, sum.im + middle.im };
            }
            steps[j + 1][k] = sum;
            work += int64_t(k / 2 + 1);
        }
    }
    stepModuli.resize(steps.size() * size);
    stepNorms.resize(steps.size() * size);
    for (std::size_t j = 0; j < steps.size(); ++j) {
        for (std::size_t k = 0; k < size; ++k) {
            stepModuli[j * size + k] = modulusUp(steps[j][k]);
            stepNorms[j * size + k] = normUp(steps[j][k]);
        }
    }
    mismatch.resize(size);
    const BasinPolynomial &last = steps.back();
    const double normLambda = normUp(lambda);
    BasinComplex power { 1.0, 0.0 };
    double powerError = 0.0;
    for (std::size_t k = 0; k < size; ++k) {
        const BasinComplex image = times(psi[k], power);
        const BasinComplex x { last[k].re - image.re, last[k].im - image.im };
        const double normPsi = normUp(psi[k]);
        double bound = addUp(modulusUp(x), mulUp(0x1p-52, normUp(x)));
        bound = addUp(bound, mulUp(normPsi, powerError));
        bound = addUp(bound, addUp(mulUp(G2, mulUp(normPsi, normUp(power))), Tiny));
        mismatch[k] = bound;
        powerError = addUp(
            addUp(mulUp(normLambda, powerError), mulUp(G2, mulUp(normUp(power), normLambda))),
            Tiny);
        power = times(power, lambda);
    }
}

// Step 4 and 5 of the argument for every step of the cycle.
bool BasinTrapPrivate::remainders(double radius, std::vector<double> *out) const
{
    const std::size_t size = std::size_t(degree) + 1;
    const std::vector<double> powers = powersUp(radius, degree);
    const double normC = normUp({ cx, cy });
    const double loopConstant = mulUp(rounding.relative, mulUp(2.0, normC));
    const double coefficientGamma = gammaOf(degree + 4, rounding.relative);
    double powerSum = 0.0;
    for (double power : powers)
        powerSum = addUp(powerSum, power);
    // Step 4 (c): the products that underflow, at most 4 (d + 2) eta <= Tiny per coefficient.
    const double underflow = mulUp(Tiny, powerSum);
    std::vector<double> reach(size);
    std::vector<double> norms(size);
    std::vector<double> suffix(size + 1);
    std::vector<double> prefix(size);
    double r = 0.0;
    if (out)
        out->assign(1, 0.0);
    for (std::size_t j = 0;; ++j) {
        double m = 0.0;
        for (std::size_t k = 0; k < size; ++k) {
            reach[k] = mulUp(stepModuli[j * size + k], powers[k]);
            norms[k] = mulUp(stepNorms[j * size + k], powers[k]);
            m = addUp(m, reach[k]);
        }
        const double rho = addUp(m, r);
        if (!(mulUp(rho, rho) <= rounding.escapeRoom))
            return false;
        if (j == std::size_t(period))
            return true;
        suffix[size] = 0.0;
        for (std::size_t k = size; k-- > 0;)
            suffix[k] = addUp(suffix[k + 1], reach[k]);
        // prefix[k]: the norms of degrees 1 .. k; the pair (0, 0) is the constant's, apart.
        prefix[0] = 0.0;
        for (std::size_t k = 1; k < size; ++k)
            prefix[k] = addUp(prefix[k - 1], norms[k]);
        double truncated = 0.0;
        double products = mulUp(norms[0], prefix[size - 1]);
        for (std::size_t i = 1; i < size; ++i) {
            truncated = addUp(truncated, mulUp(reach[i], suffix[size - i]));
            products = addUp(products, mulUp(norms[i], addUp(norms[0], prefix[size - 1 - i])));
        }
        const double loop
            = addUp(addUp(mulUp(rounding.relative, mulUp(6.0, mulUp(rho, rho))), loopConstant),
                    rounding.absolute);
        const double spread = mulUp(r, addUp(mulUp(2.0, m), r));
        const double others = addUp(mulUp(coefficientGamma, products), underflow);
        const double coefficients = addUp(others, constantErrors[j]);
        r = addUp(addUp(loop, spread), addUp(coefficients, truncated));
        if (!std::isfinite(r))
            return false;
        if (out)
            out->push_back(r);
    }
}

double BasinTrapPrivate::reachBound(const BasinPolynomial &psi, double radius)
{
    double reach = 0.0;
    double power = 1.0;
    for (std::size_t k = 1; k < psi.size(); ++k) {
        power = mulUp(power, radius);
        reach = addUp(reach, mulUp(modulusUp(psi[k]), power));
    }
    return reach;
}

double BasinTrapPrivate::derivativeLowerBound(const BasinPolynomial &psi, double radius)
{
    double sum = 0.0;
    double power = 1.0;
    for (std::size_t k = 2; k < psi.size(); ++k) {
        power = mulUp(power, radius);
        sum = addUp(sum, mulUp(mulUp(double(k), modulusUp(psi[k])), power));
    }
    return subDown(modulusDown(psi[1]), sum);
}

double BasinTrapPrivate::secondDerivativeBound(const BasinPolynomial &psi, double radius)
{
    double sum = 0.0;
    double power = 1.0;
    for (std::size_t k = 2; k < psi.size(); ++k) {
        sum = addUp(sum, mulUp(mulUp(double(k * (k - 1)), modulusUp(psi[k])), power));
        power = mulUp(power, radius);
    }
    return sum;
}

namespace {

// Step 7's margin m s - M2 s^2 / 2, rounded down.
double inverseMargin(double m, double s, double secondBound)
{
    return subDown(mulDown(m, s), mulUp(mulUp(mulUp(secondBound, s), s), 0.5));
}

} // namespace

// Step 8.
bool BasinTrapPrivate::certifies(double radius) const
{
    if (!(radius > 0.0))
        return false;
    std::vector<double> r;
    if (!remainders(radius, &r))
        return false;
    const double inner = mulUp(modulusUp(lambda), radius);
    const double m = derivativeLowerBound(psi, inner);
    const double second = secondDerivativeBound(psi, radius);
    double s = subDown(radius, inner);
    if (!(s > 0.0) || !(m > 0.0))
        return false;
    if (second > 0.0)
        s = std::fmin(s, down(m / second)); // where the margin is largest
    if (!(derivativeLowerBound(psi, radius) > 0.0))
        return false;
    const double margin = inverseMargin(m, s, second);
    double distance = r.back();
    double power = 1.0;
    for (std::size_t k = 0; k < mismatch.size(); ++k) {
        distance = addUp(distance, mulUp(mismatch[k], power));
        power = mulUp(power, radius);
    }
    return distance < margin;
}

// Radii from where psi's terms stop shrinking, down by sqrt(2) each, then halving the interval
// above the first certified one a few times.
void BasinTrapPrivate::certify()
{
    radius = 0.0;
    const double linear = std::hypot(psi[1].re, psi[1].im);
    double top = 4.0 / linear;
    for (std::size_t k = 2; k < psi.size(); ++k) {
        const double b = std::hypot(psi[k].re, psi[k].im);
        if (b > 0.0)
            top = std::fmin(top, std::pow(linear / b, 1.0 / double(k - 1)));
    }
    if (!attracting || !(top > 0.0))
        return;
    double failed = 0.0;
    for (int i = 0; i < 60 && radius == 0.0; ++i) {
        const double candidate = top * std::pow(2.0, -0.5 * i);
        if (certifies(candidate))
            radius = candidate;
        else
            failed = candidate;
    }
    if (radius > 0.0 && failed > 0.0) {
        for (int i = 0; i < 7; ++i) {
            const double middle = std::sqrt(radius * failed);
            if (certifies(middle))
                radius = middle;
            else
                failed = middle;
        }
    }
    if (radius > 0.0) {
        outerRadius = reachBound(psi, radius);
        secondBound = secondDerivativeBound(psi, radius);
    }
}

BasinTrapPrivate::Enclosure BasinTrapPrivate::enclosure(const BasinPolynomial &psi,
                                                        const BasinPolynomial &derivative, double a,
                                                        double b)
{
    const BasinComplex offset { a - psi[0].re, b - psi[0].im };
    const double linear = psi[1].re * psi[1].re + psi[1].im * psi[1].im;
    BasinComplex u { (offset.re * psi[1].re + offset.im * psi[1].im) / linear,
                     (offset.im * psi[1].re - offset.re * psi[1].im) / linear };
    double lastStep = Infinity;
    for (int round = 0; round < 32; ++round) {
        const BasinComplex value = evaluated(psi, u);
        const BasinComplex slope = evaluated(derivative, u);
        const BasinComplex e { value.re - a, value.im - b };
        const double ss = slope.re * slope.re + slope.im * slope.im;
        if (!(ss > 0.0) || !std::isfinite(ss))
            break;
        const BasinComplex stepTaken { (e.re * slope.re + e.im * slope.im) / ss,
                                       (e.im * slope.re - e.re * slope.im) / ss };
        u = { u.re - stepTaken.re, u.im - stepTaken.im };
        // Done once the steps are rounding noise or no longer shrink.
        const double step = std::fabs(stepTaken.re) + std::fabs(stepTaken.im);
        if (step <= 0x1p-50 * (std::fabs(u.re) + std::fabs(u.im)) + 0x1p-1000
            || (round >= 4 && step > 0.5 * lastStep))
            break;
        lastStep = step;
    }
    const HornerValue value = horner(psi, u, false);
    const HornerValue slope = horner(derivative, u, true);
    const BasinComplex residual { value.value.re - a, value.value.im - b };
    Enclosure result;
    result.u = u;
    result.residual
        = addUp(addUp(modulusUp(residual), mulUp(0x1p-52, normUp(residual))), value.error);
    result.slope = subDown(modulusDown(slope.value), slope.error);
    return result;
}

bool BasinTrapPrivate::inverseEncloses(const BasinPolynomial &psi,
                                       const BasinPolynomial &derivative, double radius,
                                       double secondBound, double a, double b)
{
    const Enclosure near = enclosure(psi, derivative, a, b);
    const double m = near.slope;
    double s = subDown(radius, modulusUp(near.u));
    if (!(s > 0.0) || !(m > 0.0))
        return false;
    if (secondBound > 0.0)
        s = std::fmin(s, down(m / secondBound));
    return near.residual < inverseMargin(m, s, secondBound); // false for NaN
}

bool BasinTrapPrivate::contains(double a, double b) const
{
    if (!(radius > 0.0) || !(std::hypot(a - centre.re, b - centre.im) <= outerRadius))
        return false;
    return inverseEncloses(psi, derivative, radius, secondBound, a, b);
}

BasinTrap::BasinTrap(double cx, double cy, int period, double a, double b, int degree)
    : d(new BasinTrapPrivate(cx, cy, period, degree))
{
    if (!d->refineCycle(a, b))
        return;
    d->buildSeries();
    d->carryModel();
    d->certify();
}

BasinTrap::~BasinTrap() = default;
BasinTrap::BasinTrap(BasinTrap &&other) noexcept = default;
BasinTrap &BasinTrap::operator=(BasinTrap &&other) noexcept = default;

double BasinTrap::radius() const
{
    return d->radius * d->scale;
}
double BasinTrap::outerRadius() const
{
    return d->outerRadius;
}
double BasinTrap::centreA() const
{
    return d->centre.re;
}
double BasinTrap::centreB() const
{
    return d->centre.im;
}
double BasinTrap::multiplier() const
{
    return std::hypot(d->lambda.re, d->lambda.im);
}
int BasinTrap::period() const
{
    return d->period;
}
int BasinTrap::degree() const
{
    return d->degree;
}
bool BasinTrap::contains(double a, double b) const
{
    return d->contains(a, b);
}
int64_t BasinTrap::buildWork() const
{
    return d->work;
}
