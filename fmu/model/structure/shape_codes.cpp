#include "fmu/model/structure/shape_codes.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct ShapeName {
    const char* name;
    int code;
};

constexpr ShapeName kShapes[] = {
    {"box", 101},     {"sphere", 102},  {"cylinder", 103},     {"cone", 104},   {"pipe", 105},
    {"beam", 106},    {"wirebox", 107}, {"gearwheel", 108},    {"vector", 109}, {"pipecylinder", 110},
    {"spring", 111},  {"tire", 112},    {"tyre", 112},
};

// Code of a shape given by number: this plus the number.
constexpr double kNumberedShapeBase = 200.0;

// fraction * scale - 0.5 truncated toward zero, held to 0..top. The bounds
// are applied on the double, so a value out of the int range (or NaN) never
// reaches the conversion.
int colourPart(double fraction, double scale, int top) {
    const double v = fraction * scale - 0.5;
    if (!(v > 0)) return 0;
    if (v >= top) return top;
    return static_cast<int>(v);
}

}  // namespace

double shapeTypeCode(const char* name) {
    for (const ShapeName& s : kShapes)
        if (std::strcmp(name, s.name) == 0) return s.code;
    // atoi's result for a number beyond int is undefined: read it as long and
    // keep the int range.
    long n = std::strtol(name, nullptr, 10);
    if (n > 2147483647L) n = 2147483647L;
    if (n < -2147483647L - 1) n = -2147483647L - 1;
    return kNumberedShapeBase + static_cast<double>(n);
}

double packColorCode(double red, double green, double blue, double fourth) {
    const int i1 = colourPart(red, 100.0, 99);
    const int i2 = colourPart(green, 100.0, 99);
    const int i3 = colourPart(blue, 100.0, 99);
    const int i4 = colourPart(fourth, 10.0, 9);
    return static_cast<double>(((i1 * 100 + i2) * 100 + i3) * 10 + i4);
}

double spliceWeight(double x, double deltax) {
    if (deltax < 0) {
        x = -x;
        deltax = -deltax;
    }
    if (x <= -deltax) return 0.0;
    if (x >= deltax) return 1.0;
    return (1.0 + std::tanh(std::tan((x / deltax) * std::asin(1.0)))) / 2.0;
}

double spliceWeightDer(double x, double deltax, double dx, double ddeltax) {
    if (deltax < 0) {
        x = -x;
        deltax = -deltax;
        dx = -dx;
        ddeltax = -ddeltax;
    }
    if (x <= -deltax || x >= deltax) return 0.0;
    const double halfPi = std::asin(1.0);
    const double s = (x / deltax) * halfPi;
    const double m = std::cosh(std::tan(s)) * std::cos(s);
    return ((dx - (x / deltax) * ddeltax) * halfPi / (2.0 * deltax)) / (m * m);
}

double spliceValueDer(double pos, double neg, double x, double deltax, double dpos, double dneg, double dx,
                      double ddeltax) {
    const double y = spliceWeight(x, deltax);
    const double a = y > 0 ? dpos : 0.0;
    const double b = y < 1 ? dneg : 0.0;
    const double c = (y > 0 && y < 1) ? spliceWeightDer(x, deltax, dx, ddeltax) * (pos - neg) : 0.0;
    return y * a + (1.0 - y) * b + c;
}
