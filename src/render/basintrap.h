// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef BASINTRAP_H
#define BASINTRAP_H

#include <cstdint>
#include <memory>

class BasinTrapPrivate;

// A trap as large as much of an attracting cycle's basin: the image T of a disc |u| <= R under a
// polynomial psi(u) = z* + u + b_2 u^2 + ... + b_d u^d that nearly conjugates p steps of
// z <- z*z + c to the multiplication by the cycle's multiplier. The trap proves that the loop's
// computed orbit of every double in T stays in T after every p steps and never passes the escape
// test on the way, and tells whether a given double lies in T. The argument is written out in
// basintrap.cpp.
class BasinTrap
{
public:
    // Refines the period-`period` cycle point near (a, b) of the point (cx, cy) by Newton's
    // method, builds psi of degree `degree` and certifies the largest radius it can. Nothing is
    // certified where the cycle does not attract or the series does not converge well.
    BasinTrap(double cx, double cy, int period, double a, double b, int degree);
    ~BasinTrap();
    BasinTrap(BasinTrap &&other) noexcept;
    BasinTrap &operator=(BasinTrap &&other) noexcept;
    BasinTrap(const BasinTrap &) = delete;
    BasinTrap &operator=(const BasinTrap &) = delete;

    // The certified radius R of the disc (in the variable u of psi'(0) = 1), 0 when nothing was
    // certified.
    double radius() const;
    bool isCertified() const { return radius() > 0.0; }
    // A bound of |z - z*| over T: no double farther from z* lies in T.
    double outerRadius() const;
    // The cycle point z* and |lambda|.
    double centreA() const;
    double centreB() const;
    double multiplier() const;
    int period() const;
    int degree() const;

    // Whether the double (a, b) provably lies in T: then the loop's orbit from it never escapes.
    // False where it cannot be shown, which is also the answer for every point when nothing was
    // certified.
    bool contains(double a, double b) const;

    // The complex multiply-adds the series and the certification took.
    int64_t buildWork() const;

private:
    std::unique_ptr<BasinTrapPrivate> d;
    friend class BasinTrapPrivate;
};

#endif // BASINTRAP_H
