// The model evaluation routine: binds the instance's record to the calling
// thread, arms the error trap and runs the model's equations. Event
// iteration and homotopy are added around the equation call as the model
// grows; the trap and binding protocol stays as it is here.
//
// Keep this function free of locals with destructors: model errors longjmp
// back to the setjmp below.
#include <csetjmp>

#include "fmu/model/model_interface.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/support/runtime_context.hpp"

int dsblock_(int* request, int* level, double* time, double* X, double* dX, double* U, double* DP, int* IP,
             int* LP, double* F, double* Y, double* W, double* QZ, TimeEventRecord* timeEvents,
             ModelFlagRecord* flags, char** strings, ModelInstanceData* data, int* QiErr, int) {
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
    modelEquations(request, level, time, X, dX, U, DP, IP, LP, F, Y, W, QZ, timeEvents, flags, strings, data,
                   QiErr);
    if (*QiErr == 0 && data->modelStatus != 0) *QiErr = data->modelStatus;
    if (*QiErr == 0) *level = *request;
    ctx->trapArmed = 0;
    return 0;
}
