// The body shapes' second-shape offsets and the world's axis labels: the
// letters x, y and z drawn as thin cylinders, all scaled by
// world.scaledLabel. Each cylinder keeps only the components of the
// orientation rule that are not identically zero: the planar form (x and y
// labels lie in the x-y plane) and the axial form (z label, no x component).
#include <cmath>

#include "fmu/model/initialisation/visual_geometry.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/section_protocol.hpp"

namespace altivex::drone {

namespace {

// ------------------------------------------------------------ body shapes

// offset W[offset] := DP[position] - 0.5 * W[doubleWidth]: the parameter
// point moved back along the body's x axis by half the shape's width.
struct ShapeOffset {
    int offset;
    int position;
    int doubleWidth;
};
constexpr ShapeOffset kShapeOffsets[] = {
    {1349, 88, 1169},   {1595, 108, 1412},  {1844, 129, 1658},  {2094, 150, 1904},
    {2979, 185, 2796},  {3231, 206, 3048},  {4405, 235, 4222},  {4657, 256, 4474},
    {5831, 285, 5648},  {6083, 306, 5900},  {7258, 336, 7075},  {7510, 357, 7327},
};

// ------------------------------------------------------------ the rule's pieces

double selectedIf(bool condition) { return condition ? 1.0 : 0.0; }
double negatedIf(bool negate, double x) { return negate ? -x : x; }

// The component of e_x over abs_n_x, or its default below the zero length.
double axisComponent(double fallback, const char* numeratorText, double numerator, const char* absNxText,
                     double absNx, bool negated) {
    if (absNx < kZeroLength) return fallback;
    return negatedIf(negated, guardedDivide(numeratorText, numerator, absNxText, absNx));
}

// ------------------------------------------------------------ planar form

// e_x = {E1, E2, 0}, n_z_aux = {0, 0, E1}; a = {1 - a2, a2, 0}; the cross
// product e_x x a has only c3 = E1*a2 - E2*a1.
struct PlanarLabel {
    int absNx;
    int e2, e1;
    int temporaries;              // seven: T0..T6
    int u1, u2;
    const char* e2Text;           // numerator texts of the two quotients
    const char* e1Text;
    const char* absNxText;
    bool e2Negated, e1Negated;
    const PlanarLabelTexts* texts;
};

double planarA2(bool wide, double E1) { return selectedIf(wide || std::fabs(E1) > kParallelLimit); }
double planarC3(double E1, double E2, double a2) { return E1 * a2 - E2 * (1.0 - a2); }

// m3 = c3 / |c| (guarded, |c| evaluated again) or the scaled c3.
double planarM3(const PlanarLabelTexts& x, double E1, double E2, double squared, double norm, double c3Scaled) {
    if (!(norm >= kZeroCross)) return kCrossScale * c3Scaled;
    const double c3 = planarC3(E1, E2, planarA2(squared > kParallelLimit, E1));
    const double root = guardedSqrt(x.squaredNorm, c3 * c3);
    return guardedDivide(x.numerator, c3, x.denominator, root);
}

void orientPlanarLabel(EquationFrame& f, const PlanarLabel& m, double e2Numerator, double e1Numerator) {
    double* W = f.auxiliaries;
    double* T = f.data->equationTemporaries + m.temporaries;
    const PlanarLabelTexts& x = *m.texts;
    W[m.e2] = axisComponent(0.0, m.e2Text, e2Numerator, m.absNxText, W[m.absNx], m.e2Negated);
    W[m.e1] = axisComponent(1.0, m.e1Text, e1Numerator, m.absNxText, W[m.absNx], m.e1Negated);
    const double E1 = W[m.e1], E2 = W[m.e2];
    T[0] = E1 * E1;
    T[1] = selectedIf(T[0] > kParallelLimit);
    T[2] = planarC3(E1, E2, planarA2(T[1] != 0.0, E1));
    T[3] = guardedSqrt(x.squaredNorm, T[2] * T[2]);
    W[m.u1] = -planarM3(x, E1, E2, T[0], T[3], T[2]) * E2;
    T[4] = E1 * E1;
    T[5] = selectedIf(T[4] > kParallelLimit);
    T[6] = planarC3(E1, E2, planarA2(T[5] != 0.0, E1));
    W[m.u2] = planarM3(x, E1, E2, T[4], T[3], T[6]) * E1;
}

constexpr const char* kScaledLabel = "world.scaledLabel";

const PlanarLabel kXLabel1{249, 253, 252, 13, 255, 256, kScaledLabel, kScaledLabel,
                           "world.x_label.cylinders[1].abs_n_x", false, false, &kPlanarLabelTexts[0]};
const PlanarLabel kXLabel2{295, 299, 298, 20, 301, 302, kScaledLabel, kScaledLabel,
                           "world.x_label.cylinders[2].abs_n_x", true, false, &kPlanarLabelTexts[1]};
const PlanarLabel kYLabel1{500, 504, 503, 27, 506, 507, kScaledLabel, "world.y_label.lines[1, 2, 2]",
                           "world.y_label.cylinders[1].abs_n_x", false, true, &kPlanarLabelTexts[2]};
const PlanarLabel kYLabel2{547, 551, 550, 35, 553, 554, "world.y_label.lines[2, 2, 1]",
                           "world.y_label.cylinders[2].lengthDirection[1]", "world.y_label.cylinders[2].abs_n_x",
                           false, false, &kPlanarLabelTexts[3]};

// ------------------------------------------------------------ axial form

// n_z_aux = {P1, 0, P3} with P1 = -e_x[3], P3 = e_x[1]; e_x[2] = E2 only for
// the third cylinder. a = {1 - a2, a2, 0}; c = {P1*a2, -P1*a1, P3*a2 - E2*a1}.
struct AxialLabel {
    int absNx;
    int e2;                       // -1: no y component
    int p1, p3;
    int temporaries;
    int u[3];
    const char* absNxText;
    const AxialLabelTexts* texts;
};

struct AxialAxis {
    double P1, P3, E2;
    bool hasE2;
};

double axialA2(bool wide, double P3) { return selectedIf(wide || std::fabs(P3) > kParallelLimit); }
double axialC3(const AxialAxis& e, double a2) { return e.hasE2 ? e.P3 * a2 - e.E2 * (1.0 - a2) : e.P3 * a2; }

// Component k (0..2) of m = c / |c|, evaluated afresh from the block's
// squared n_z_aux; below the zero cross length the scaled c.
double axialM(const AxialLabelTexts& x, const AxialAxis& e, int k, double squared, bool normalised) {
    const double a2 = axialA2(squared > kParallelLimit, e.P3);
    const double a1 = 1.0 - a2;
    const double c3 = axialC3(e, a2);
    if (!normalised) {
        if (k == 0) return kCrossScale * e.P1 * a2;
        if (k == 1) return -kCrossScale * e.P1 * a1;
        return kCrossScale * c3;
    }
    const double c1 = e.P1 * a2, c2 = -(e.P1 * a1);
    const double root = guardedSqrt(x.squaredNorm, c1 * c1 + c2 * c2 + c3 * c3);
    if (k == 0) return guardedDivide(x.numerator[0], e.P1 * a2, x.denominator, root);
    if (k == 1) return -guardedDivide(x.numerator[1], e.P1 * a1, x.denominator, root);
    return guardedDivide(x.numerator[2], c3, x.denominator, root);
}

// P1, P3 (and E2) from abs_n_x: P1 = -(s / abs_n_x), default -0.
AxialAxis axialAxis(EquationFrame& f, const AxialLabel& m, double s) {
    double* W = f.auxiliaries;
    const double absNx = W[m.absNx];
    if (m.e2 >= 0) W[m.e2] = axisComponent(0.0, kScaledLabel, s, m.absNxText, absNx, true);
    W[m.p1] = -axisComponent(0.0, kScaledLabel, s, m.absNxText, absNx, false);
    W[m.p3] = selectedIf(absNx < kZeroLength);
    return {W[m.p1], W[m.p3], m.e2 >= 0 ? W[m.e2] : 0.0, m.e2 >= 0};
}

// Cylinders 1 and 2 (no y component), 25 temporaries.
void orientShortAxialLabel(EquationFrame& f, const AxialLabel& m, double s) {
    double* W = f.auxiliaries;
    double* T = f.data->equationTemporaries + m.temporaries;
    const AxialLabelTexts& x = *m.texts;
    const AxialAxis e = axialAxis(f, m, s);
    const double P1 = e.P1, P3 = e.P3;
    T[0] = P1 * P1 + P3 * P3;
    T[1] = selectedIf(T[0] > kParallelLimit);
    T[2] = axialA2(T[1] != 0.0, P3);
    T[3] = P1 * T[2];
    T[4] = P1 * (1.0 - T[2]);
    T[5] = P3 * T[2];
    T[6] = guardedSqrt(x.squaredNorm, T[3] * T[3] + T[4] * T[4] + T[5] * T[5]);
    const bool normalised = T[6] >= kZeroCross;
    T[7] = axialM(x, e, 1, T[0], normalised);
    W[m.u[0]] = -T[7] * P1;

    T[8] = P1 * P1 + P3 * P3;
    T[9] = selectedIf(T[8] > kParallelLimit);
    T[10] = axialA2(T[9] != 0.0, P3);
    T[11] = P1 * T[10];
    T[12] = T[11] * T[11];
    T[13] = P1 * (1.0 - T[10]);
    T[14] = T[13] * T[13];
    T[15] = P3 * T[10];
    T[16] = selectedIf(normalised);
    T[17] = axialM(x, e, 2, T[8], T[16] != 0.0);
    W[m.u[1]] = T[17] * P3 + axialM(x, e, 0, T[8], T[16] != 0.0) * P1;

    T[18] = P1 * P1 + P3 * P3;
    T[19] = selectedIf(T[18] > kParallelLimit);
    T[20] = axialA2(T[19] != 0.0, P3);
    T[21] = P1 * T[20];
    T[22] = P1 * (1.0 - T[20]);
    T[23] = P3 * T[20];
    T[24] = axialM(x, e, 1, T[18], normalised);
    W[m.u[2]] = -T[24] * P3;
}

// The nine temporaries that open each block of the third cylinder.
void axialBlock(double* T, const AxialAxis& e) {
    T[0] = e.P1 * e.P1 + e.P3 * e.P3;
    T[1] = selectedIf(T[0] > kParallelLimit);
    T[2] = axialA2(T[1] != 0.0, e.P3);
    T[3] = e.P1 * T[2];
    T[4] = T[3] * T[3];
    T[5] = 1.0 - T[2];
    T[6] = e.P1 * T[5];
    T[7] = T[6] * T[6];
    T[8] = e.P3 * T[2] - e.E2 * T[5];
}

// Cylinder 3 (every term), 34 temporaries.
void orientFullAxialLabel(EquationFrame& f, const AxialLabel& m, double s) {
    double* W = f.auxiliaries;
    double* T = f.data->equationTemporaries + m.temporaries;
    const AxialLabelTexts& x = *m.texts;
    const AxialAxis e = axialAxis(f, m, s);
    const double P1 = e.P1, P3 = e.P3, E2 = e.E2;
    axialBlock(T, e);
    T[9] = guardedSqrt(x.squaredNorm, T[3] * T[3] + T[6] * T[6] + T[8] * T[8]);
    T[10] = selectedIf(T[9] >= kZeroCross);
    T[11] = axialM(x, e, 1, T[0], T[10] != 0.0);
    W[m.u[0]] = -(T[11] * P1 + axialM(x, e, 2, T[0], T[10] != 0.0) * E2);

    axialBlock(T + 12, e);
    T[21] = selectedIf(T[9] >= kZeroCross);
    T[22] = axialM(x, e, 2, T[12], T[21] != 0.0);
    W[m.u[1]] = T[22] * P3 + axialM(x, e, 0, T[12], T[21] != 0.0) * P1;

    axialBlock(T + 23, e);
    T[32] = selectedIf(T[9] >= kZeroCross);
    T[33] = axialM(x, e, 0, T[23], T[32] != 0.0);
    W[m.u[2]] = T[33] * E2 - axialM(x, e, 1, T[23], T[32] != 0.0) * P3;
}

const AxialLabel kZLabel1{751, -1, 752, 754, 42, {757, 758, 759}, "world.z_label.cylinders[1].abs_n_x",
                          &kAxialLabelTexts[0]};
const AxialLabel kZLabel2{796, -1, 797, 799, 67, {802, 803, 804}, "world.z_label.cylinders[2].abs_n_x",
                          &kAxialLabelTexts[1]};
const AxialLabel kZLabel3{839, 843, 840, 842, 92, {845, 846, 847}, "world.z_label.cylinders[3].abs_n_x",
                          &kAxialLabelTexts[2]};

}  // namespace

void storeBodyShapeOffsets(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    for (const ShapeOffset& o : kShapeOffsets) W[o.offset] = DP[o.position] - 0.5 * W[o.doubleWidth];
}

void storeAxisLabels(EquationFrame& f) {
    double* W = f.auxiliaries;
    double* T = f.data->equationTemporaries;
    const double s = W[62];  // world.scaledLabel

    // x: lines from the origin to {s, s} and from {0, s} to {s, 0}.
    W[242] = guardedSqrt("2.0*(world.scaledLabel*world.scaledLabel)", (2 * s) * s);
    W[249] = W[242];
    orientPlanarLabel(f, kXLabel1, s, s);
    W[288] = W[242];
    W[295] = W[242];
    orientPlanarLabel(f, kXLabel2, s, s);

    // y: the end points of its two lines, then its cylinders.
    W[439] = 1.5 * s;
    W[441] = 1.5 * s;
    W[442] = 0.5 * s;
    W[443] = 0.75 * s;
    W[493] = guardedSqrt(
        "world.scaledLabel*world.scaledLabel+world.y_label.lines[1, 2, 2]*world.y_label.lines[1, 2, 2]",
        s * s + W[439] * W[439]);
    W[500] = W[493];
    orientPlanarLabel(f, kYLabel1, s, W[439]);
    W[535] = -1 * (W[443] - W[441]);
    T[34] = W[443] - W[441];
    W[540] = guardedSqrt(
        "world.y_label.lines[2, 2, 1]*world.y_label.lines[2, 2, 1]+(world.y_label.lines[2, 2, 2]-world.y_label."
        "lines[2, 1, 2])*(world.y_label.lines[2, 2, 2]-world.y_label.lines[2, 1, 2])",
        W[442] * W[442] + T[34] * T[34]);
    W[547] = guardedSqrt(
        "world.y_label.cylinders[2].lengthDirection[1]*world.y_label.cylinders[2].lengthDirection[1]+world.y_"
        "label.lines[2, 2, 1]*world.y_label.lines[2, 2, 1]",
        W[535] * W[535] + W[442] * W[442]);
    orientPlanarLabel(f, kYLabel2, W[442], W[535]);

    // z: three lines of length s, s and s*sqrt(2).
    W[744] = guardedSqrt("world.scaledLabel*world.scaledLabel", s * s);
    W[751] = W[744];
    orientShortAxialLabel(f, kZLabel1, s);
    W[789] = W[744];
    W[796] = W[744];
    orientShortAxialLabel(f, kZLabel2, s);
    W[832] = W[242];
    W[839] = W[242];
    orientFullAxialLabel(f, kZLabel3, s);
}

}  // namespace altivex::drone
