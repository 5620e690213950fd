#include "fmu/model/equations/equation_driver.hpp"

namespace altivex::drone {

// The equation sections of the drone join here as they are built; until
// then an evaluation computes nothing.
void modelEquations(EquationFrame&) {}

}  // namespace altivex::drone
