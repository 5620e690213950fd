// The oscillator's equations. Beside the motion it has one relation, x > 0
// (W[1] its truth value, event indicators 0 and 1), and a sample(0, 0.01)
// clock that holds x in W[2]. Its initialisation also exercises the message
// and error paths:
//  - it sends "oscillator initialised at time <t>" (and, with a hook set, what
//    the hook sends);
//  - a negative start time raises a model error three generated-function
//    frames deep.
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/model/structure/model_hooks.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/support/event_runtime.hpp"
#include "fmu/support/relation_runtime.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/runtime_context.hpp"
#include "tests/fmu/oscillator/oscillator_model.hpp"

namespace {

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

namespace oscillator {

void modelEquations(altivex::EquationFrame& f) {
    const double time = *f.time;
    if (*f.request == 0 && f.data->runState == 2) {
        ThreadRuntimeContext* ctx = getThreadContext();
        ctx->equationNode.name = "x = start";
        ctx->functionStack = &ctx->equationNode;
        ctx->frameWord = 0;
        generatedFunction("Oscillator.Functions.outer", &middle, time);
        resetMarksAndStack();
        modelMessageReal("oscillator initialised at time", time);
    }
    if (oscillatorTestHook) oscillatorTestHook(*f.request);
    const double* x = f.states;
    const double omega = f.realParameters[0];
    const double zeta = f.realParameters[1];
    f.outputs[0] = x[0];
    f.derivatives[0] = x[1];
    f.derivatives[1] = -omega * omega * x[0] - 2.0 * zeta * omega * x[1] + f.inputs[0];
    f.auxiliaries[0] = 0.5 * (x[1] * x[1] + omega * omega * x[0] * x[0]);  // energy per unit mass

    ModelInstanceData* d = f.data;
    const int logFlags = f.flags ? f.flags->logFlags : 0;
    altivex::runDiscreteCheck(f, 0, 0);
    const altivex::RelationSlot above = altivex::relationOf(d, 1);
    *above.value = x[0];
    *above.nominal = 1.0;
    f.auxiliaries[1] = handleevent5SInstance(d, "x > 0", "(x)-(0)", f.crossings, 1, 0, time, logFlags, 0, 0);
    if (sampleEvent(d, time, 0.0, 0.01, 0, d->initFlag, d->eventFlag)) f.auxiliaries[2] = x[0];
    altivex::runDiscreteCheck(f, 1, 0);
    altivex::chunkTail(f);
}

}  // namespace oscillator
