// A small test model built with the same frame as the drone: a damped
// oscillator. Its initialisation also exercises the message and error paths:
//  - it sends "oscillator initialised at time <t>" (and, with a hook set, what
//    the hook sends);
//  - a negative start time raises a model error three generated-function
//    frames deep.
#include <iterator>

#include "fmu/model/model_interface.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/start_values.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/runtime_context.hpp"
#include "model_guid.hpp"
#include "tests/fmu/oscillator/oscillator_model.hpp"

namespace {

constexpr StartValue kStartValues[] = {
#include "start_values.inc"
};

// One generated-function frame: push the name, take a mark, allocate the
// output, compute, release and restore, pop the name.
double generatedFunction(const char* name, double (*inner)(double), double argument) {
    ThreadRuntimeContext* ctx = getThreadContext();
    const std::int32_t savedFrame = ctx->frameWord;
    FunctionNameNode node{name, ctx->functionStack};
    ctx->functionStack = &node;
    BufferMark mark = takeMark();
    double* out = allocReals(1);
    updateMarkPlace(&mark);
    allocReals(8);  // temporaries
    *out = inner(argument);
    releaseToMark();
    restoreMark(mark);
    ctx->functionStack = node.next;
    ctx->frameWord = savedFrame;
    return *out;
}

double innermost(double t) {
    modelAssert(t >= 0, "time >= 0", "Start time must not be negative");
    return t;
}
double inner(double t) { return generatedFunction("Oscillator.Functions.inner", &innermost, t); }
double middle(double t) { return generatedFunction("Oscillator.Functions.middle", &inner, t); }

}  // namespace

OscillatorTestHook oscillatorTestHook = nullptr;

const char* modelGuid() { return MODEL_GUID_TEXT; }

void getModelSizes(int* nx, int* second, int* nu, int* ny, int* nw, int* np, int* nRel, int* extra1, int* extra2) {
    *nx = 2;
    *second = 0;
    *nu = 1;
    *ny = 1;
    *nw = 1;
    *np = 2;
    *nRel = 0;
    *extra1 = 0;
    *extra2 = 0;
}

void getModelSizesRuntime(int* nx, int* second, int* nu, int* ny, int* nw, int* np, int* nString, int* nRel,
                          int* nRel2, int* extra1, int* extra2) {
    getModelSizes(nx, second, nu, ny, nw, np, nRel, extra1, extra2);
    *nString = 1;
    *nRel2 = 0;
}

void getModelSizesFull(int* nx, int* second, int* nu, int* ny, int* nw, int* np, int* nString, int* nRel,
                       int* nRel2, int* reserved1, int* reserved2, int* extra1, int* extra2) {
    getModelSizesRuntime(nx, second, nu, ny, nw, np, nString, nRel, nRel2, reserved1, reserved2);
    *extra1 = 0;
    *extra2 = 0;
}

void declare_(double* X, double* DP, double* U, char** strings, int*) {
    applyStartValues(kStartValues, std::size(kStartValues), X, DP, U);
    if (strings) strings[0] = const_cast<char*>("linear");
}

void modelEquations(int* request, int*, double* time, double* X, double*, double* U, double* DP, int*, int*,
                    double* F, double* Y, double* W, double*, TimeEventRecord*, ModelFlagRecord*, char**,
                    ModelInstanceData* data, int*) {
    if (*request == 0 && data->runState == 2) {
        ThreadRuntimeContext* ctx = getThreadContext();
        ctx->equationNode.name = "x = start";
        ctx->functionStack = &ctx->equationNode;
        ctx->frameWord = 0;
        generatedFunction("Oscillator.Functions.outer", &middle, *time);
        resetMarksAndStack();
        modelMessageReal("oscillator initialised at time", *time);
    }
    if (oscillatorTestHook) oscillatorTestHook(*request);
    const double omega = DP[0];
    const double zeta = DP[1];
    Y[0] = X[0];
    F[0] = X[1];
    F[1] = -omega * omega * X[0] - 2.0 * zeta * omega * X[1] + U[0];
    W[0] = 0.5 * (X[1] * X[1] + omega * omega * X[0] * X[0]);  // energy per unit mass
}
