// Shape codes, colour packing and the splice functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fmu/model/structure/shape_codes.hpp"

namespace {

// Known names map to 101 to 112, with "tire" and "tyre" both giving 112. Other text, matched with
// case and spaces, maps to 200 plus its leading integer: "12" gives 212, " -5x" gives 195, and ""
// or "Box" give 200. "99999999999" gives 2147483847 = 2147483647 + 200, so the parsed number is
// held at the int maximum.
TEST(ShapeCodes, KnownNamesAndNumberedShapes) {
    struct Case {
        const char* name;
        double code;
    };
    const Case cases[] = {
        {"box", 101},       {"sphere", 102},        {"cylinder", 103}, {"cone", 104},  {"pipe", 105},
        {"beam", 106},      {"wirebox", 107},       {"gearwheel", 108}, {"vector", 109}, {"pipecylinder", 110},
        {"spring", 111},    {"tire", 112},          {"tyre", 112},     {"Box", 200},   {"box ", 200},
        {"", 200},          {"12", 212},            {"3", 203},        {" -5x", 195},  {"99999999999", 2147483847.0},
    };
    // The name is printed in quotes so that empty names and trailing spaces are visible.
    for (const Case& c : cases) EXPECT_EQ(shapeTypeCode(c.name), c.code) << '"' << c.name << '"';
}

TEST(ColourPacking, FractionsAreScaledTruncatedAndHeld) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double r, g, b, f, code;
    };
    // Following the cases, r, g and b each become trunc(100 x - 0.5) held to 0..99, and f becomes
    // trunc(10 x - 0.5) held to 0..9. The code is r*100000 + g*1000 + b*10 + f. Negative and NaN
    // inputs give 0.
    const Case cases[] = {
        {0, 128.0 / 255.0, 1, 0.7, 49996},  // 0*100000 + 49*1000 + 99*10 + 6
        {1, 1, 1, 1, 9999999},
        {0, 0, 0, 0, 0},
        {0.004, 0.004, 0.004, 0.004, 0},  // 0.4 - 0.5 truncates to 0
        {-1, -0.3, -1e300, -2, 0},
        {0.5, 0.5, 0.5, 0.5, 4949494},    // 49 each, fourth 4
        {2, 1e300, inf, 5, 9999999},      // held at 99 and 9
        {nan, nan, nan, nan, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(packColorCode(c.r, c.g, c.b, c.f), c.code) << c.r << ' ' << c.g << ' ' << c.b << ' ' << c.f;
}

TEST(Splice, WeightAtTheEdgesAndInside) {
    // The weight is 0.5 at the middle, 1 at x = deltax and 0 at x = -deltax. A negative deltax
    // mirrors x. With deltax 0 the weight steps from 0 at x = 0 to 1 beyond it.
    EXPECT_EQ(spliceWeight(0, 1), 0.5);
    EXPECT_EQ(spliceWeight(1, 1), 1.0);
    EXPECT_EQ(spliceWeight(-1, 1), 0.0);
    EXPECT_EQ(spliceWeight(0.5, -1), spliceWeight(-0.5, 1));
    EXPECT_EQ(spliceWeight(0, 0), 0.0);
    EXPECT_EQ(spliceWeight(1, 0), 1.0);
    // (1 + tanh(tan(pi/4)))/2 = (1 + tanh(1))/2 at x = deltax/2.
    EXPECT_NEAR(spliceWeight(0.5, 1), (1 + std::tanh(1.0)) / 2, 1e-15);
    // Symmetric about the middle and increasing.
    double last = 0;
    // Checks w(x) + w(-x) = 1 and that w never decreases over (-1, 1).
    for (double x = -0.99; x < 1; x += 0.01) {
        EXPECT_NEAR(spliceWeight(x, 1) + spliceWeight(-x, 1), 1.0, 1e-14) << x;
        EXPECT_GE(spliceWeight(x, 1), last) << x;
        last = spliceWeight(x, 1);
    }
}

// The derivatives against central differences of the weight along a path
// x(t) = x0 + dx t, deltax(t) = d0 + dd t.
TEST(Splice, DerivativesMatchDifferenceQuotients) {
    struct Case {
        double x, deltax, dx, ddeltax;
    };
    // The cases include a negative deltax and a deltax that moves along the path.
    const Case cases[] = {{0.2, 1, 1, 0}, {-0.3, 0.8, 0.5, 0.2}, {0.1, -0.5, -2, 0.3}, {0.7, 2, 0, 1}};
    // A central difference with h = 1e-6 has an error far below the 1e-7 tolerance for these
    // smooth weights.
    const double h = 1e-6;
    for (const Case& c : cases) {
        auto w = [&c](double t) { return spliceWeight(c.x + c.dx * t, c.deltax + c.ddeltax * t); };
        const double numeric = (w(h) - w(-h)) / (2 * h);
        EXPECT_NEAR(spliceWeightDer(c.x, c.deltax, c.dx, c.ddeltax), numeric, 1e-7) << c.x << ' ' << c.deltax;

        const double pos = 3, neg = -1, dpos = 0.4, dneg = -0.7;
        // Blends pos and neg with the weight while each value moves along its own derivative,
        // mirroring what spliceValueDer must return.
        auto v = [&](double t) {
            const double y = w(t);
            return (pos + dpos * t) * y + (1 - y) * (neg + dneg * t);
        };
        EXPECT_NEAR(spliceValueDer(pos, neg, c.x, c.deltax, dpos, dneg, c.dx, c.ddeltax), (v(h) - v(-h)) / (2 * h),
                    1e-7)
            << c.x;
    }
}

TEST(Splice, DerivativesOutsideTheTransitionIgnoreTheInactiveValue) {
    for (double x : {-2.0, -1.0, 1.0, 2.0}) EXPECT_EQ(spliceWeightDer(x, 1, 3, 4), 0.0) << x;
    const double inf = std::numeric_limits<double>::infinity();
    // An infinite derivative on the inactive side would give NaN if it were multiplied by a zero
    // weight. The exact results show it never enters the sum.
    EXPECT_EQ(spliceValueDer(1, 2, 5, 1, 0.25, inf, 1, 1), 0.25);   // y = 1: dpos whatever dneg is
    EXPECT_EQ(spliceValueDer(1, 2, -5, 1, inf, -0.5, 1, 1), -0.5);  // y = 0: dneg
    EXPECT_EQ(spliceValueDer(1, 2, 0, 0, 0.25, -0.5, 1, 1), -0.5);  // deltax 0 at x 0: y = 0
}

}  // namespace
