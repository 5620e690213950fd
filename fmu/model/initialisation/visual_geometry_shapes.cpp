// The gravity-arrow head, the packed material codes of the visual shapes,
// the frames of the gPS and accelerometer fixed shapes (the orientation rule
// in its general form) and the copies that end the parameter section.
#include <cmath>

#include "fmu/model/initialisation/visual_geometry.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/model/structure/shape_codes.hpp"

namespace altivex::drone {

namespace {

// ------------------------------------------------------------ material codes

// One colour, packed with the specular coefficient DP[9], and the slots
// that show it.
struct MaterialCode {
    double red, green, blue;
    const int* slots;
    int count;
};
constexpr int kBlueSlots[] = {1348, 1375, 1594, 1621, 1843, 1870, 2093, 2120, 2371, 2436, 2978, 3005, 3230,
                              3257, 4404, 4431, 4656, 4683, 5830, 5857, 6082, 6109, 7257, 7284, 7509, 7536};
constexpr int kGreenSlots[] = {2545, 2584, 2620, 3677, 3716, 3754, 3971, 4010, 4046, 5103, 5142, 5180,
                               5397, 5436, 5472, 6528, 6567, 6605, 6824, 6863, 6899, 7955, 7994, 8032};
constexpr int kYellowSlots[] = {2671, 3805, 4097, 5231, 5523, 6656, 6950, 8083};
constexpr int kRedSlots[] = {3330, 4756, 6182, 7609};
constexpr int kRoseSlots[] = {3407, 3447, 4833, 4873, 6259, 6299, 7686, 7726};

template <int N>
constexpr MaterialCode material(double r, double g, double b, const int (&slots)[N]) {
    return {r, g, b, slots, N};
}
// 128/255, 4/255; the rose's red is stored one unit in the last place below 244/255.
constexpr MaterialCode kMaterialCodes[] = {
    material(0, 0.5019607843137255, 1, kBlueSlots),
    material(0, 0.5019607843137255, 0, kGreenSlots),
    material(1, 1, 0, kYellowSlots),
    material(1, 0, 0, kRedSlots),
    material(0.9568627450980391, 0, 0.01568627450980392, kRoseSlots),
};
constexpr int kSpecular = 9;                      // DP of the specular coefficient
constexpr double kSensorGrey = 0.6078431372549019;  // 155/255

// ------------------------------------------------------------ sensor shapes

// Slots of one sensor's fixed shape: its length direction in W, width
// direction in DP, abs_n_x at W[A] with n_z_aux, e_x and the width axis u
// at A+1.., A+4.., A+7.., its material code at A+11; 16 temporaries.
struct SensorShapeFrame {
    int lengthDirection;
    int widthDirection;
    int absNx;                    // A
    int temporaries;
};
constexpr SensorShapeFrame kSensorFrames[kSensorShapeFrames] = {
    {8200, 393, 8228, 126},  // gPS.fixed.shape
    {8405, 404, 8433, 142},  // accelerometer.fixed.shape
};

struct ShapeAxes {
    const double* W;
    int A;
    const double* w;              // width direction
    double e(int k) const { return W[A + 3 + k]; }  // e_x[k], k = 1..3
    double n(int k) const { return W[A + k]; }      // n_z_aux[k]
    // Component k (1..3) of the auxiliary width direction, the test made afresh.
    double a(int k) const {
        const double nn = n(1) * n(1) + n(2) * n(2) + n(3) * n(3);
        if (nn > kParallelLimit) return w[k - 1];
        const bool offFirst = std::fabs(e(1)) > kParallelLimit;
        if (k == 1) return offFirst ? 0.0 : 1.0;
        if (k == 2) return offFirst ? 1.0 : 0.0;
        return 0.0;
    }
    // Component i (1..3) of e_x x a.
    double c(int i) const {
        if (i == 1) return e(2) * a(3) - e(3) * a(2);
        if (i == 2) return e(3) * a(1) - e(1) * a(3);
        return e(1) * a(2) - e(2) * a(1);
    }
};

// m[i] from the stored c[i] and |c|.
double unitCross(const SensorShapeTexts& x, int i, double ci, double norm) {
    if (norm >= kZeroCross) return guardedDivide(x.cross[i - 1], ci, x.crossDenominator, norm);
    return kCrossScale * ci;
}

// ------------------------------------------------------------ negated copies

struct NegatedCopy {
    int target;
    int source;
};
constexpr NegatedCopy kNegatedCopies[] = {
    {3262, 3268}, {4688, 4694}, {6114, 6120}, {7541, 7547}, {283, 62},
    {488, 439},   {529, 441},   {756, 752},   {801, 797},   {844, 840},
};

}  // namespace

void storeArrowHeadAndMaterials(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    W[917] = DP[5] - W[855];
    // The codes are pure and cannot fail, so the order of the stores is not
    // observable: one code at a time.
    for (const MaterialCode& code : kMaterialCodes) {
        const double packed = packColorCode(code.red, code.green, code.blue, DP[kSpecular]);
        for (int k = 0; k < code.count; ++k) W[code.slots[k]] = packed;
    }
}

void storeSensorLengthAxis(EquationFrame& f, int i) {
    double* W = f.auxiliaries;
    const SensorShapeFrame& s = kSensorFrames[i];
    const SensorShapeTexts& x = kSensorShapeTexts[i];
    const double* ld = W + s.lengthDirection;
    const int A = s.absNx;
    W[A] = guardedSqrt(x.squaredLength, ld[0] * ld[0] + ld[1] * ld[1] + ld[2] * ld[2]);
    W[A + 5] = W[A] < kZeroLength ? 0.0 : guardedDivide(x.lengthDirection[1], ld[1], x.absNx, W[A]);
    W[A + 6] = W[A] < kZeroLength ? 0.0 : guardedDivide(x.lengthDirection[2], ld[2], x.absNx, W[A]);
}

void storeSensorWidthAxis(EquationFrame& f, int i) {
    double* W = f.auxiliaries;
    const SensorShapeFrame& s = kSensorFrames[i];
    const SensorShapeTexts& x = kSensorShapeTexts[i];
    const double* ld = W + s.lengthDirection;
    const double* w = f.realParameters + s.widthDirection;
    double* t = f.data->equationTemporaries + s.temporaries;
    const int A = s.absNx;
    const ShapeAxes ax{W, A, w};
    W[A + 1] = ax.e(2) * w[2] - ax.e(3) * w[1];
    W[A + 4] = W[A] < kZeroLength ? 1.0 : guardedDivide(x.lengthDirection[0], ld[0], x.absNx, W[A]);
    W[A + 2] = ax.e(3) * w[0] - ax.e(1) * w[2];
    W[A + 3] = ax.e(1) * w[1] - ax.e(2) * w[0];

    // u = m x e_x component by component, the cross product made afresh for each.
    t[0] = ax.c(2);
    t[1] = ax.c(1);
    t[2] = ax.c(3);
    t[3] = guardedSqrt(x.crossSquaredNorm, t[1] * t[1] + t[0] * t[0] + t[2] * t[2]);
    t[4] = t[3] >= kZeroCross ? 1.0 : 0.0;
    t[5] = unitCross(x, 2, t[0], t[3]);
    W[A + 7] = t[5] * ax.e(3) - unitCross(x, 3, t[2], t[3]) * ax.e(2);

    t[6] = ax.c(3);
    t[7] = ax.c(1);
    t[8] = ax.c(2);
    t[9] = t[3] >= kZeroCross ? 1.0 : 0.0;
    t[10] = unitCross(x, 3, t[6], t[3]);
    W[A + 8] = t[10] * ax.e(1) - unitCross(x, 1, t[7], t[3]) * ax.e(3);

    t[11] = ax.c(1);
    t[12] = ax.c(2);
    t[13] = ax.c(3);
    t[14] = t[3] >= kZeroCross ? 1.0 : 0.0;
    t[15] = unitCross(x, 1, t[11], t[3]);
    W[A + 9] = t[15] * ax.e(2) - unitCross(x, 2, t[12], t[3]) * ax.e(1);
}

void storeVisualGeometry(EquationFrame& f) {
    storeBodyShapeOffsets(f);
    storeAxisLabels(f);
    storeArrowHeadAndMaterials(f);
    storeSensorLengthAxis(f, 0);
}

void finishVisualGeometry(EquationFrame& f) {
    double* W = f.auxiliaries;
    storeSensorWidthAxis(f, 0);
    W[8239] = packColorCode(kSensorGrey, kSensorGrey, kSensorGrey, f.realParameters[kSpecular]);
    storeSensorLengthAxis(f, 1);
    storeSensorWidthAxis(f, 1);
    W[8444] = W[8239];
    for (const NegatedCopy& c : kNegatedCopies) W[c.target] = -W[c.source];
}

}  // namespace altivex::drone
