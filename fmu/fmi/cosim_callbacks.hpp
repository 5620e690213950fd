// What CVODE calls back during a co-simulation integration (user data = the
// instance), the checks of SUNDIALS results and the input extrapolation.
#pragma once

#include <cstdint>

#include <nvector/nvector_serial.h>

struct FmuInstance;

namespace altivex {

struct CosimSolver;

// The solver of an instance (null for model exchange and inline integration).
CosimSolver* cosimSolverOf(const FmuInstance* instance);

// Flag checks with the two SUNDIALS_ERROR messages at fmi2Error; true after
// a message.
bool fmiCheckSundialsPointer(FmuInstance* instance, const void* value, const char* function);
bool fmiCheckSundialsFlag(FmuInstance* instance, int flag, const char* function);

// Input extrapolation (the instance's input derivatives): a newly set input
// becomes the base of input i; the inputs for time t while the input
// derivatives are valid.
void cosimRememberInput(FmuInstance* instance, std::int64_t input);
void cosimExtrapolateInputs(FmuInstance* instance, double t);

}  // namespace altivex

extern "C" {
// The right-hand side: the model's derivatives at (t, y); 0, or 1
// (recoverable) when the evaluation failed.
int cosimRhs(double t, N_Vector y, N_Vector ydot, void* instance);
// The root functions: the model's event indicators at (t, y); 0, or -1.
int cosimRootFunction(double t, N_Vector y, double* g, void* instance);
int cosimErrorWeights(N_Vector y, N_Vector ewt, void* instance);
void cosimErrorHandler(int errorCode, const char* module, const char* function, char* message, void* instance);
}
