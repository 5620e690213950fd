// The DASSL driver: argument checks with their numbered messages, the work
// arrays, the first step size, output times and TSTOP, the step-event query,
// the step-point store and the statistics written back. The root-finding
// driver runs the same driver with its extension.
#pragma once

#include <cstdint>

#include "runtime/control/integrator_convention.hpp"

namespace krt {

// Method 8 without crossing functions: returns 0 with *idid the outcome, or 1
// after illegal input or a fatal callback failure (INFO(1) then -1).
int RPDAA1(SolverCallbackRes res, int* neq, double* t, double* y, double* yprime, double* tout, int* info,
           double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
           double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ2 jac);

// The driver's arguments.
struct DasslCall {
    SolverCallbackRes res;
    int* neq;
    double* t;
    double* y;
    double* yprime;
    double* tout;
    int* info;
    double* rtol;
    double* atol;
    IntegratorRealArgs* rargs;
    IntegratorIntArgs* iargs;
    int* idid;
    double* rwork;
    int* lrw;
    int* iwork;
    int* liw;
    double* rpar;
    int* ipar;
    SolverCallbackJ2 jac;
};

// Where the root-finding driver departs from the plain one. Each hook
// returns 0 to go on, 1 for a fatal end (message already reported), or 2
// when the call ends at a root (IDID and T set by the hook).
class DasslDriverExtension {
public:
    virtual ~DasslDriverExtension() = default;
    virtual const char* tag() const = 0;
    virtual int realBase() const = 0;       // positions reserved before DELTA
    virtual int crossingCount() const = 0;  // 3 * NG real positions after DELTA
    virtual int lenpdPosition() const = 0;  // IWORK position of LENPD
    virtual bool tstopSnap() const = 0;
    // Message number of a failed first-call check after NEQ (0: none) with its value.
    virtual int checkCount(int* value) const = 0;
    virtual int checkEveryCall(const DasslCall& a) = 0;
    virtual void clearCounters(int* iwork) = 0;
    virtual int afterLoad(const DasslCall& a, double tn, double h) = 0;
    virtual int atContinuation(const DasslCall& a, double tn) = 0;
    virtual int afterStep(const DasslCall& a, double tn) = 0;
    virtual void onSuccess(const DasslCall& a) = 0;
    virtual void statistics(const DasslCall& a) = 0;
};

// The driver; ext null for the plain method.
int dasslDrive(const DasslCall& a, DasslDriverExtension* ext);

}  // namespace krt
