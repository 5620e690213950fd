// The fifteen integration methods as a set: numbers, names, descriptions,
// properties, work-array sizes, option records, restarts and selection.
#pragma once

#include <cstdint>

#include "runtime/base/export.hpp"
#include "runtime/control/control_state.hpp"

extern "C" {

// Operation codes of integratorMethodOp.
enum MethodOp {
    kMethodDefault = 0,
    kMethodDescription = 1,
    kMethodAllocWork = 2,
    kMethodSetOptions = 3,
    kMethodRestart = 4,
    kMethodInitialDerivatives = 5,
    kMethodStepStatistics = 6,
    kMethodSelect = 7,
    kMethodFreeWork = 8,
};

// One routine for all operations; each works on the current instance and
// sets *err to 0 on success (when err is given). Arguments an operation does
// not use may be null.
void integratorMethodOp(int op, int* stiffPreferred, double** derivatives, int* number, char* name,
                        int* byName, int* err, ftnlen nameLength);

void methodDefault(int* stiffPreferred, int* err);
void methodDescription(int* err);
void methodAllocWork(int* err);
void methodSetOptions(int* err);
void methodRestart(void);
// The scaled derivatives at the current point; *derivatives receives the vector.
void methodInitialDerivatives(double** derivatives, int* err);
void methodStepStatistics(void);
void methodSelect(int* number, char* name, int* byName, int* err, ftnlen nameLength);
void methodFreeWork(void);

// Placeholder for a method whose routine is not part of this build: reports
// that as an error, marks the method as failed (INFO(1) = -1) and returns 1.
int integratorMethodUnavailable(int method, int* info);

}  // extern "C"

namespace krt {

inline constexpr int kMethodCount = 15;
inline constexpr int kMethodNameLength = 8;
inline constexpr int kMethodDescriptionLength = 132;

// All fifteen names, 8 characters each, in method-number order.
extern const char kMethodNames[kMethodCount * kMethodNameLength + 1];

inline bool validMethod(int method) { return method >= 1 && method <= kMethodCount; }

// Properties and description of a method number in 1..15.
const MethodProperties& methodProperties(int method);
const char* methodDescriptionText(int method);

// Work-array sizes of a method.
struct WorkSizes {
    std::int32_t liw, lrw;
};
struct WorkSizeInput {
    int n;        // declared number of states NXmax
    int ordmax;   // K
    int nz;       // current number of crossing functions
    int nzMax;    // declared number
    int neqtot;   // NF1' + .. + NF5'
    int nf1e, nf4e, nf5e;
};
WorkSizes methodWorkSizes(int method, const WorkSizeInput& in);

// Refreshes NF1'..NF5' and NEQTOT from the model's counts and f3, f4, f5;
// n is the number of unknowns of a model that is not an HDAE.
void refreshEffectiveCounts(ControlState& c, int n);

// Reports message 10 ("method not defined") for the number.
void reportUnknownMethod(int method);

}  // namespace krt
