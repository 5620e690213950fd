// The integration methods' own records between calls, kept with the methods'
// work arrays in the control record; the driver hands each method its record
// through the integration context.
#pragma once

#include "runtime/dae/dassl/dassl_state.hpp"
#include "runtime/dae/mexx/mexx_state.hpp"
#include "runtime/dae/odassl/odassl_state.hpp"
#include "runtime/integration/integration_context.hpp"
#include "runtime/ode/lsodar/lsodar_state.hpp"

namespace krt {

struct MethodStates {
    IntegratorWords words;  // DEABM, DOPRI5, DOPRI8
    DasslState dassl;       // DASSL, and IDASSL, which runs DASSL's matrix code
    OdasslState odassl;
    MexxState mexx;
    LsodarRecord nordsieck; // LSODE1, LSODE2 (its Nordsieck part) and LSODAR
};

}  // namespace krt
