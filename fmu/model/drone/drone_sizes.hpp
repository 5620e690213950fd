// The drone model's sizes as one constant record: the frame serves them
// through the compiled model, and the generator of the expanded assembly
// sizes the arrays the balance formulas read from them.
#pragma once

#include "fmu/model/structure/compiled_model.hpp"

namespace altivex::drone {

inline constexpr ModelSizes kSizes = {
    .states = 24,
    .nonlinearHookSize = 4,
    .inputs = 3,
    .outputs = 3,
    .auxiliaries = 8457,
    .realParameters = 409,
    .stringParameters = 0,
    .relations = 10,
    .extraArray1 = 0,
    .extraArray2 = 0,
    .sampleCalls = 18,
    .equationTemporaries = 4150,
    .eventSizePosition7 = 66,
    .nonlinearSystems = 2,
    .eventSizePosition9 = 18,
    .stepMemoryValues = 22,
};

}  // namespace altivex::drone
