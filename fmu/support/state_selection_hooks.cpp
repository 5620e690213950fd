/*
 * Hands the built-in state selection two callbacks over the record getModelFlagRecord returns: one
 * reads jacobianEvaluation (0 without a record), one sets stepEventRequested; a load-time
 * constructor installs them.
 */
#include "fmu/support/state_selection_hooks.hpp"

#include "fmu/support/runtime_state.hpp"
#include "runtime/solvers/state_selection.hpp"

namespace {

int instanceEvaluationMode() {
    const ModelFlagRecord* flags = getModelFlagRecord();
    return flags ? flags->jacobianEvaluation : 0;
}

void instanceRequestsReselection() {
    if (ModelFlagRecord* flags = getModelFlagRecord()) flags->stepEventRequested = 1;
}

__attribute__((constructor)) void installAtLoad() { installStateSelectionHooks(); }

}  // namespace

void installStateSelectionHooks() {
    krt::setSelectionModelHooks({instanceEvaluationMode, instanceRequestsReselection});
}
