// The drone model's side of the frame: GUID, dimensions, start values and
// its equation routine (empty until the equation sections are built).
#include <iterator>

#include "fmu/model/model_interface.hpp"
#include "fmu/model/structure/start_values.hpp"
#include "model_guid.hpp"

namespace {

// Entries come from the included table; std::size of this array is the count passed to
// applyStartValues in declare_, so the table's length alone sets how many start values are
// applied.
constexpr StartValue kStartValues[] = {
#include "start_values.inc"
};

// Process-wide counters of the nonlinear systems, cleared at initialisation.
constexpr int kQNLmax = 2;
// Three rows of kQNLmax entries each, zero at program start; getNonlinearStatistics hands out a
// pointer to each row, so callers read and write this storage directly.
int g_nonlinearSystemCounters[3][kQNLmax];

}  // namespace

const char* modelGuid() { return MODEL_GUID_TEXT; }

// Writes fixed values through every pointer with no null check, so a caller must pass valid
// storage for all nine outputs.
void getModelSizes(int* nx, int* second, int* nu, int* ny, int* nw, int* np, int* nRel, int* extra1, int* extra2) {
    *nx = 24;
    *second = 4;
    *nu = 3;
    *ny = 3;
    *nw = 8457;
    *np = 409;
    *nRel = 10;
    *extra1 = 0;
    *extra2 = 0;
}

// Fills the shared outputs through getModelSizes, then adds nString and nRel2.
void getModelSizesRuntime(int* nx, int* second, int* nu, int* ny, int* nw, int* np, int* nString, int* nRel,
                          int* nRel2, int* extra1, int* extra2) {
    getModelSizes(nx, second, nu, ny, nw, np, nRel, extra1, extra2);
    *nString = 0;
    *nRel2 = 10;
}

// reserved1 and reserved2 are passed into the extra1 and extra2 slots of getModelSizesRuntime, so
// they come back 0.
void getModelSizesFull(int* nx, int* second, int* nu, int* ny, int* nw, int* np, int* nString, int* nRel,
                       int* nRel2, int* reserved1, int* reserved2, int* extra1, int* extra2) {
    getModelSizesRuntime(nx, second, nu, ny, nw, np, nString, nRel, nRel2, reserved1, reserved2);
    *extra1 = 0;
    *extra2 = 0;
}

void getModelEventSizes(int* nRel, int* a, int* b, int* nSamples, int* c, int* nTemporaries, int* d, int* nNonlinear,
                        int* e, int* nStepMemory) {
    *nRel = 10;
    *a = 0;
    *b = 0;
    *nSamples = 18;
    *c = 0;
    *nTemporaries = 4150;
    *d = 66;
    *nNonlinear = kQNLmax;
    *e = 18;
    *nStepMemory = 22;
}

// Each pointer may be null and is then skipped; count equals the length of each returned row.
void getNonlinearStatistics(int* count, int** first, int** second, int** third, int* extra) {
    if (count) *count = kQNLmax;
    if (first) *first = g_nonlinearSystemCounters[0];
    if (second) *second = g_nonlinearSystemCounters[1];
    if (third) *third = g_nonlinearSystemCounters[2];
    if (extra) *extra = 0;
}

void declare_(double* X, double* DP, double* U, char**, int*) {
    applyStartValues(kStartValues, std::size(kStartValues), X, DP, U);
}

// An empty body: every argument is ignored and no equation runs.
void modelEquations(int*, int*, double*, double*, double*, double*, double*, int*, int*, double*, double*, double*,
                    double*, TimeEventRecord*, ModelFlagRecord*, char**, ModelInstanceData*, int*) {}
