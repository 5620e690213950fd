// The start stage of an initialisation pass, the first initial equations,
// and the pre values of the discrete controller variables with their way
// back into the controllers.
#include "fmu/model/initialisation/start_sections.hpp"

#include <initializer_list>

#include "fmu/model/structure/model_data_names.hpp"

namespace altivex::drone {

namespace {

// Slots [first, first + count) of W.
struct SlotRange {
    int first;
    int count;
};

// Zero vectors outside the four propeller groups.
constexpr SlotRange kZeroVectors[] = {
    {1244, 3}, {1388, 3}, {1458, 3}, {1490, 3}, {1634, 3}, {1704, 3}, {1736, 3},
    {1950, 3}, {1982, 3}, {2148, 3}, {2192, 3}, {2223, 3}, {2393, 9},
};

// A run of start values relative to a group's first slot: '1' and '0' are
// written, '-' is a slot left alone.
struct Pattern {
    int offset;
    const char* values;
};
// The four propeller groups share one layout; from offset 1128 on the last
// two groups lie one slot lower.
constexpr Pattern kGroupHead[] = {
    {0, "100"},        {23, "0-100010"}, {65, "0-100010"}, {101, "0-100010"},
    {369, "000"},      {621, "000"},     {860, "1-0"},     {885, "0-1-0010"},
    {928, "0-1-0010"},
};
constexpr Pattern kGroupTail[] = {
    {1128, "1-0"}, {1155, "0-1-0010"}, {1197, "0-1-0010"}, {1235, "0-1-0010"},
};
constexpr int kGroupFirst[] = {2502, 3928, 5354, 6781};
constexpr int kLoweredTailGroups = 2;

// State derivatives with the start value 0.
constexpr int kZeroDerivatives[] = {0, 1, 2, 6, 7, 8, 10, 13, 16, 19};

// The six sampled controllers: base slot and the shift of the slots that
// lie one place further in discretePID2.
struct Controller {
    int base;
    int shift;
};
constexpr Controller kControllers[] = {{960, 0}, {989, 0}, {1015, 1}, {1048, 0}, {1085, 0}, {1113, 0}};
constexpr int kControllerVariables = 11;

// Slot of discrete variable j (0..9) of controller c; for the held sample
// (j = 8) the first of its three slots.
constexpr int variableSlot(const Controller& c, int j) {
    switch (j) {
        case 0: return c.base + 14 + c.shift;
        case 1: return c.base;
        case 8: return c.base + 2;
        case 9: return c.base + 18 + c.shift;
        case 2: return c.base + 3;  // transferFunction.x[1]
        case 3: return c.base + 4;  // transferFunction.x[2]
        default: return c.base + 3 + j;  // 4..7
    }
}
// The other two slots of the held sample; the last is zeroOrderHold.ySample.
constexpr int heldSampleCopy(const Controller& c) { return c.base + 15 + c.shift; }
constexpr int heldSample(const Controller& c) { return c.base + 19 + c.shift; }
// The controller's output y.
constexpr int outputSlot(const Controller& c) { return c.base + 11 + c.shift; }
// The slot whose start value becomes pre value j: the held sample for the
// output's pre value (10), else the variable's own slot.
constexpr int preValueSource(const Controller& c, int j) { return j == 10 ? heldSample(c) : variableSlot(c, j); }

double& preValue(EquationFrame& f, int p, int j) { return preValues(f.data)[kControllerVariables * p + j]; }

// out := M(matrix) * v(vector), M row by row in W, each row summed left to right.
void resolveStart(const double* W, int matrix, int vector, double* out) {
    for (int i = 0; i < 3; ++i) {
        const double* m = W + matrix + 3 * i;
        out[i] = (m[0] * W[vector] + m[1] * W[vector + 1]) + m[2] * W[vector + 2];
    }
}

}  // namespace

void storeStartValues(EquationFrame& f) {
    double* W = f.auxiliaries;
    for (const Controller& c : kControllers) {
        for (int j = 0; j < kControllerVariables; ++j) W[preValueSource(c, j)] = 0.0;
    }
    for (const SlotRange& r : kZeroVectors)
        for (int i = 0; i < r.count; ++i) W[r.first + i] = 0.0;
    for (int g = 0; g < 4; ++g) {
        const auto store = [&](const Pattern& p, int first) {
            for (int i = 0; p.values[i]; ++i)
                if (p.values[i] != '-') W[first + p.offset + i] = p.values[i] == '1' ? 1.0 : 0.0;
        };
        for (const Pattern& p : kGroupHead) store(p, kGroupFirst[g]);
        for (const Pattern& p : kGroupTail) store(p, kGroupFirst[g] - (g >= 4 - kLoweredTailGroups ? 1 : 0));
    }
    for (int k : kZeroDerivatives) f.derivatives[k] = 0.0;
}

void firstInitialEquations(EquationFrame& f) {
    double* W = f.auxiliaries;
    // Start vectors resolved with the start orientation of their bodies.
    struct Product {
        double* out;
        int matrix;
        int vector;
    };
    resolveStart(W, 1284, 1255, W + 1187);
    for (int i = 0; i < 4; ++i) W[2044 + i] = W[2040 + i];  // the chassis quaternion
    const Product products[] = {
        {W + 2381, 1530, 1501}, {W + 2697, 2911, 2882}, {W + 2926, 2911, 2886}, {W + 4123, 4337, 4308},
        {W + 4352, 4337, 4312}, {W + 5549, 5763, 5734}, {W + 5778, 5763, 5738}, {W + 6976, 7190, 7161},
        {W + 7205, 7190, 7165}, {W + 8377, 1284, 1255}, {f.states + 3, 1284, 1255}, {f.derivatives + 3, 1284, 1259},
    };
    for (const Product& p : products) resolveStart(W, p.matrix, p.vector, p.out);
}

void storePreValues(EquationFrame& f) {
    const double* W = f.auxiliaries;
    for (int p = 0; p < 6; ++p)
        for (int j = 0; j < kControllerVariables; ++j) preValue(f, p, j) = W[preValueSource(kControllers[p], j)];
}

void restoreControllerStates(EquationFrame& f) {
    double* W = f.auxiliaries;
    for (int p = 0; p < 6; ++p) {
        const Controller& c = kControllers[p];
        for (int j = 2; j <= 8; ++j) W[variableSlot(c, j)] = preValue(f, p, j);
        W[heldSampleCopy(c)] = W[variableSlot(c, 8)];
        W[heldSample(c)] = W[heldSampleCopy(c)];
    }
}

void restoreControllerRemainder(EquationFrame& f) {
    double* W = f.auxiliaries;
    for (int p = 0; p < 6; ++p)
        for (int j : {0, 1, 9}) W[variableSlot(kControllers[p], j)] = preValue(f, p, j);
    restoreControllerOutput(f, 5);
}

void restoreControllerOutput(EquationFrame& f, int p) {
    f.auxiliaries[outputSlot(kControllers[p])] = preValue(f, p, 10);
}

}  // namespace altivex::drone
