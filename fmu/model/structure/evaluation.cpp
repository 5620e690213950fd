// The model evaluation routine: binds the instance's record to the calling
// thread, arms the error trap and runs the model's equations. Event
// iteration and homotopy are added around the equation call as the model
// grows; the trap and binding protocol stays as it is here.
//
// Keep this function free of locals with destructors: model errors longjmp
// back to the setjmp below.
#include "fmu/model/structure/evaluation.hpp"

#include <csetjmp>

#include "fmu/model/structure/compiled_model.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/support/runtime_context.hpp"

int dsblock_(int* request, int* level, double* time, double* states, double* stateDerivativeInputs,
             double* inputs, double* realParameters, int* integerParameters, int* booleanParameters,
             double* derivatives, double* outputs, double* auxiliaries, double* crossings,
             TimeEventRecord* timeEvents, ModelFlagRecord* flags, char** stringParameters, ModelInstanceData* data,
             int* QiErr, int) {
    ThreadRuntimeContext* ctx = bindModelData(data);
    if (!ctx) {  // no run-time context for this thread: report failure, touch nothing
        *QiErr = 1;
        return 0;
    }
    if (setjmp(ctx->errorJump) != 0) {
        // An error report unwound to here: the frames it skipped left their
        // function names and marks behind.
        ctx->trapArmed = 0;
        resetMarksAndStack();
        *QiErr = 1;
        return 0;
    }
    ctx->trapArmed = 1;
    data->modelStatus = 0;
    data->time = *time;
    altivex::EquationFrame frame{.request = request,
                                 .level = level,
                                 .time = time,
                                 .states = states,
                                 .stateDerivativeInputs = stateDerivativeInputs,
                                 .inputs = inputs,
                                 .realParameters = realParameters,
                                 .integerParameters = integerParameters,
                                 .booleanParameters = booleanParameters,
                                 .derivatives = derivatives,
                                 .outputs = outputs,
                                 .auxiliaries = auxiliaries,
                                 .crossings = crossings,
                                 .timeEvents = timeEvents,
                                 .flags = flags,
                                 .stringParameters = stringParameters,
                                 .data = data,
                                 .status = QiErr};
    altivex::kCompiledModel.equations(frame);
    if (*QiErr == 0 && data->modelStatus != 0) *QiErr = data->modelStatus;
    if (*QiErr == 0) *level = *request;
    ctx->trapArmed = 0;
    return 0;
}
