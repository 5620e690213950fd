// The geometry of the propellers' force and torque arrows: the scaled
// vector, its length and direction, the head and line lengths and, for every
// shape of an arrow, its axes and position in the world frame. One formula
// set serves the three kinds; torque arrows carry a full vector, force and
// torque1 arrows only a third component.
#include <cmath>

#include "fmu/model/level3/level3_section.hpp"
#include "fmu/model/structure/section_protocol.hpp"

namespace altivex::drone {

namespace {

constexpr int kRow3 = 8374;
constexpr double kShortVector = 1e-10;   // below: the arrow points along the first axis
constexpr double kSmallAxis = 1e-6;      // the reference vector's switch
constexpr double kSmallNorm = 1e-13;     // below: the cross product is scaled, not normalised
constexpr double kHeadLength = 0.1;
constexpr double kTwoHeadLength = 1.5 * 0.1;  // 0.15000000000000002, as the equations form it

// The arrow's frame: origin and rows, read per component.
struct ArrowFrame {
    const double* origin;
    const double* r1;
    const double* r2;
    const double* r3;
    // Frame coordinates x to world coordinates, component j.
    double world(int j, double x1, double x2, double x3) const {
        return (r1[j] * x1 + r2[j] * x2) + r3[j] * x3;
    }
};

double maxZero(double x) { return 0 > x ? 0 : x; }

struct ShapeGeometry {
    const ArrowMember& arrow;
    const ArrowShape& shape;
    const ArrowFrame& frame;
    double* W;
    double* tmp;
    const double* s;              // the scaled vector (full) or its third component at s[2]

    bool full() const { return arrow.kind == ArrowMember::kTorque; }
    double nz1() const { return W[shape.base + 1]; }
    double ex1() const { return W[shape.base + 3]; }
    double ex2() const { return full() ? W[shape.base + 4] : 0.0; }
    // The reference vector (h1, h2, 0), evaluated afresh at every use.
    bool wide() const {
        const double q = nz1() * nz1() + ex1() * ex1();
        return q > kSmallAxis || std::abs(ex1()) > kSmallAxis;
    }
    double h1() const { return wide() ? 0.0 : 1.0; }
    double h2() const { return wide() ? 1.0 : 0.0; }
    double c1() const { return nz1() * h2(); }
    double k() const { return nz1() * h1(); }
    double c3() const { return full() ? ex1() * h2() - ex2() * h1() : ex1() * h2(); }
    // Components of the normalised cross product.
    double m1(double c1v, double norm, bool divide) const {
        return divide ? guardedDivide(shape.c1Text, c1v, shape.normText, norm) : 1e13 * c1v;
    }
    double m2(double kv, double norm, bool divide) const {
        return divide ? -guardedDivide(shape.kText, kv, shape.normText, norm) : -1e13 * kv;
    }
    double m3(double c3v, double norm, bool divide) const {
        return divide ? guardedDivide(shape.c3Text, c3v, shape.normText, norm) : 1e13 * c3v;
    }

    // e_x and n_z_aux[1] from the arrow's scaled vector.
    void direction() {
        const int b = shape.base;
        W[b] = W[arrow.length];
        const double a = W[b];
        const bool shortVector = a < kShortVector;
        auto unit = [&](int i) {
            return -guardedDivide(arrow.scaledTexts[full() ? i : 0], s[i], shape.lengthText, a);
        };
        if (full()) {
            W[b + 4] = shortVector ? 0.0 : unit(1);
            W[b + 1] = -(shortVector ? 0.0 : unit(2));
            W[b + 3] = shortVector ? 1.0 : unit(0);
        } else if (arrow.kind == ArrowMember::kForce) {
            W[b + 3] = shortVector ? 1.0 : 0.0;
            W[b + 1] = -(shortVector ? 0.0 : unit(2));
        } else {
            W[b + 1] = -(shortVector ? 0.0 : unit(2));
            W[b + 3] = shortVector ? 1.0 : 0.0;
        }
    }

    // The temporaries of g1: k, c1, c3 and the norm of c.
    void firstSet(double* t) const {
        t[0] = k();
        t[1] = c1();
        t[2] = c3();
        t[3] = guardedSqrt(shape.normArgumentText, (t[1] * t[1] + t[0] * t[0]) + t[2] * t[2]);
    }

    // The second axis g at b+6..b+8 with its temporaries.
    void secondAxis() {
        const int b = shape.base;
        double* t = tmp + shape.temporaries;
        firstSet(t);
        if (full()) {
            t[4] = t[3] >= kSmallNorm ? 1.0 : 0.0;
            W[b + 6] = -(m2(t[0], t[3], t[4] != 0) * nz1() + m3(t[2], t[3], t[4] != 0) * ex2());
            t[5] = c3();
            t[6] = c1();
            t[7] = k();
            t[8] = t[3] >= kSmallNorm ? 1.0 : 0.0;
            W[b + 7] = m3(t[5], t[3], t[8] != 0) * ex1() + m1(t[6], t[3], t[8] != 0) * nz1();
            t[9] = c1();
            t[10] = k();
            t[11] = c3();
            t[12] = t[3] >= kSmallNorm ? 1.0 : 0.0;
            W[b + 8] = m1(t[9], t[3], t[12] != 0) * ex2() - m2(t[10], t[3], t[12] != 0) * ex1();
        } else {
            W[b + 6] = -m2(t[0], t[3], t[3] >= kSmallNorm) * nz1();
            t[4] = c3();
            t[5] = c1();
            t[6] = k();
            t[7] = t[3] >= kSmallNorm ? 1.0 : 0.0;
            W[b + 7] = m3(t[4], t[3], t[7] != 0) * ex1() + m1(t[5], t[3], t[7] != 0) * nz1();
            t[8] = k();
            t[9] = c1();
            t[10] = c3();
            W[b + 8] = -m2(t[8], t[3], t[3] >= kSmallNorm) * ex1();
        }
    }

    void xAxis() {
        const int b = shape.base;
        for (int j = 0; j < 3; ++j)
            W[b + 10 + j] = full() ? (frame.r1[j] * ex1() + frame.r2[j] * ex2()) - frame.r3[j] * nz1()
                                   : frame.r1[j] * ex1() - frame.r3[j] * nz1();
    }

    void yAxis() {
        const int b = shape.base;
        for (int j = 0; j < 3; ++j) W[b + 13 + j] = frame.world(j, W[b + 6], W[b + 7], W[b + 8]);
    }
};

}  // namespace

void computeArrow(EquationFrame& f, const ArrowMember& m) {
    double* W = f.auxiliaries;
    double* tmp = f.data->equationTemporaries;
    const double* DP = f.realParameters;
    const ArrowFrame frame{m.originIsState ? &f.states[m.origin] : &W[m.origin], &W[m.row1], &W[m.row2], &W[kRow3]};
    const bool full = m.kind == ArrowMember::kTorque;
    const double scale = m.scaleIsParameter ? DP[m.scale] : W[m.scale];

    // The scaled vector s; reduced arrows keep s3 at s[2] with s1 = s2 = 0.
    double sv[3] = {0.0, 0.0, 0.0};
    if (full) {
        for (int i = 0; i < 3; ++i) {
            W[m.scaled + i] = guardedDivide(m.vectorTexts[i], W[m.vector + i], m.scaleText, scale);
            sv[i] = W[m.scaled + i];
        }
    } else {
        const double q = guardedDivide(m.vectorTexts[0], W[m.vector], m.scaleText, scale);
        W[m.scaled] = m.kind == ArrowMember::kTorque1 ? -q : q;
        sv[2] = W[m.scaled];
    }
    const double* s = sv;

    W[m.length] = guardedSqrt(m.squareText, full ? (s[0] * s[0] + s[1] * s[1]) + s[2] * s[2] : s[2] * s[2]);
    const double L = W[m.length];
    const bool shortVector = L < kShortVector;
    auto unit = [&](int i) { return -guardedDivide(m.scaledTexts[full ? i : 0], s[i], m.lengthText, L); };
    double e[3];
    if (full) {
        for (int i = 0; i < 3; ++i) W[m.direction + i] = shortVector ? (i == 0 ? 1.0 : 0.0) : unit(i);
        for (int i = 0; i < 3; ++i) e[i] = W[m.direction + i];
    } else {
        W[m.direction] = shortVector ? 1.0 : 0.0;
        W[m.direction + 2] = shortVector ? 0.0 : unit(2);
        e[0] = W[m.direction];
        e[1] = 0.0;
        e[2] = W[m.direction + 2];
    }
    for (int j = 0; j < 3; ++j)
        W[m.xAxis + j] = full ? frame.world(j, e[0], e[1], e[2]) : frame.r1[j] * e[0] + frame.r3[j] * e[2];
    for (int j = 0; j < 3; ++j)
        W[m.tail + j] = frame.origin[j] + (full ? frame.world(j, s[0], s[1], s[2]) : frame.r3[j] * s[2]);

    const bool twoHeads = m.secondHead >= 0;
    if (twoHeads) {
        tmp[m.headTemporary] = L >= kHeadLength ? kHeadLength : L;
        W[m.headLength] = maxZero(tmp[m.headTemporary]);
        W[m.lineLength] = maxZero(L - kTwoHeadLength);
    }

    for (int i = 0; i < m.shapeCount; ++i) {
        const ArrowShape& shape = m.shapes[i];
        ShapeGeometry g{m, shape, frame, W, tmp, s};
        g.direction();
        if (m.kind == ArrowMember::kForce) {
            g.xAxis();
            g.secondAxis();
        } else {
            g.secondAxis();
            g.xAxis();
        }
        g.yAxis();
        if (i == 0) {
            for (int j = 0; j < 3; ++j)
                W[shape.base + 16 + j] =
                    frame.origin[j] + (full ? frame.world(j, s[0], s[1], s[2]) : frame.r3[j] * s[2]);
            if (!twoHeads) W[m.lineLength] = maxZero(L - kHeadLength);
            for (int j = 0; j < 3; ++j) W[m.firstHead + j] = W[m.tail + j] + W[m.lineLength] * W[m.xAxis + j];
        } else if (i == 1 && twoHeads) {
            for (int j = 0; j < 3; ++j)
                W[m.secondHead + j] = W[m.tail + j] + (W[m.lineLength] + 0.5 * W[m.headLength]) * W[m.xAxis + j];
        }
    }
}

void computeForceHeadLength(EquationFrame& f, const ArrowMember& m) {
    double* tmp = f.data->equationTemporaries;
    const double L = f.auxiliaries[m.length];
    tmp[m.headTemporary] = L >= kHeadLength ? kHeadLength : L;
    f.auxiliaries[m.headLength] = maxZero(tmp[m.headTemporary]);
}

}  // namespace altivex::drone
