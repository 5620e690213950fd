// The fifteen integration methods: one row per method (number, name,
// description, properties, family, routine and work-array sizes), and the
// operations on the selected method (option records, restarts, selection).
#pragma once

#include <cstdint>

#include "runtime/base/export.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/control/control_state.hpp"

namespace krt {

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

inline constexpr int kMethodCount = 15;
inline constexpr int kMethodNameLength = 8;
inline constexpr int kMethodDescriptionLength = 132;

// Method numbers, as the input file's Algorithm gives them.
enum MethodId : int {
    kMethodDeabm = 1,
    kMethodLsode1 = 2,
    kMethodLsode2 = 3,
    kMethodLsodar = 4,
    kMethodDopri5 = 5,
    kMethodDopri8 = 6,
    kMethodGrk4t = 7,
    kMethodDassl = 8,
    kMethodOdassl = 9,
    kMethodMexx = 10,
    kMethodEuler = 11,
    kMethodRkfix2 = 12,
    kMethodRkfix3 = 13,
    kMethodRkfix4 = 14,
    kMethodIdassl = 15,
};

// Argument-list families of the method routines (integrator_convention.hpp).
enum class MethodFamily {
    Ode,          // DEABM, DOPRI5, DOPRI8
    OdeJacobian,  // LSODE1, LSODE2, GRK4T
    OdeRoot,      // LSODAR
    Dae,          // DASSL
    Hdae,         // ODASSL
    Extrapolation,  // MEXX
    FixedStep,    // EULER, RKFIX2..4
    InlineDae,    // IDASSL
};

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

// One call of the selected method on the current instance: integrates from
// c.T towards c.tout with the method's context; result 0 or 1 as the
// method's, *idid its outcome.
using MethodRoutine = int (*)(ControlState& c, IntegrationContext& ctx, int* idid);

struct MethodRow {
    MethodId id;
    const char* name;          // 8 characters, blank-padded
    const char* description;
    MethodProperties props;
    MethodFamily family;
    bool reportsOwnTime;       // statistics take T, not the method's TN
    MethodRoutine routine;
    WorkSizes (*workSizes)(const WorkSizeInput& in);
};

inline bool validMethod(int method) { return method >= 1 && method <= kMethodCount; }

// The row of a method number in 1..15.
const MethodRow& methodRow(int method);

// Properties and description of a method number in 1..15.
const MethodProperties& methodProperties(int method);
const char* methodDescriptionText(int method);

// Work-array sizes of a method; an unknown number gets the DEABM layout.
WorkSizes methodWorkSizes(int method, const WorkSizeInput& in);

// Refreshes NF1'..NF5' and NEQTOT from the model's counts and f3, f4, f5;
// n is the number of unknowns of a model that is not an HDAE.
void refreshEffectiveCounts(ControlState& c, int n);

// Reports message 10 ("method not defined") for the number.
void reportUnknownMethod(int method);

// Routine of a method that is not part of this build: reports that as an
// error, marks the method as failed (INFO(1) = -1) and returns 1.
int methodUnavailable(ControlState& c, IntegrationContext& ctx, int* idid);

}  // namespace krt
