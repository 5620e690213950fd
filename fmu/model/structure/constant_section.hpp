// The statements of a constant section: single stores of a number into one
// auxiliary and whole copies of read-only tables into consecutive
// auxiliaries. No statement reads the model's state, so a section is
// idempotent.
#pragma once

namespace altivex {

struct ScalarConstant {
    int index;     // in W
    double value;
};

struct VectorConstant {
    int index;     // first entry in W
    const double* table;
    int length;
};

// One routine's share of a constant section.
struct ConstantShare {
    const ScalarConstant* scalars;
    int scalarCount;
    const VectorConstant* vectors;
    int vectorCount;
};

inline void storeConstants(double* W, const ConstantShare& share) {
    for (int i = 0; i < share.scalarCount; ++i) W[share.scalars[i].index] = share.scalars[i].value;
    for (int i = 0; i < share.vectorCount; ++i) {
        const VectorConstant& v = share.vectors[i];
        for (int j = 0; j < v.length; ++j) W[v.index + j] = v.table[j];
    }
}

}  // namespace altivex
