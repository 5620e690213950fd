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

// RWORK positions of the family (1-based).
enum DasslRwork : int {
    kRwTstop = 1,
    kRwHmax = 2,
    kRwH = 3,
    kRwTn = 4,
    kRwCj = 5,
    kRwCjold = 6,
    kRwHold = 7,
    kRwS = 8,
    kRwUround = 9,
    kRwAlpha = 11,
    kRwBeta = 17,
    kRwGamma = 23,
    kRwPsi = 29,
    kRwSigma = 35,
};
// IWORK positions (1-based) besides those of the kernels.
enum DasslIworkDriver : int {
    kIwJcalc = 5,
    kIwPhase = 6,
    kIwK = 7,
    kIwKold = 8,
    kIwNs = 9,
    kIwNstl = 10,
    kIwAccepted = 19,
    kIwPlainLenpd = 16,
};

// What the driver hands to one step: its own words and the parts of the
// work arrays (the step's other words are at their RWORK and IWORK
// positions). extra is the area between DELTA and E.
struct DasslStepCall {
    double* tn;
    double* h;
    double* stepResult;
    double* wt;
    int* cbinfo;
    double* delta;
    double* extra;
    double* e;
    double* phi;
    double* wm;
    const double* hmin;
    const double* uround;
    const int* nonneg;
    const int* ntemp;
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
    // The step point of the model's outputs is stored before each step.
    virtual bool storesStepPoints() const { return true; }
    // INFO words of the method besides those of the family.
    virtual bool infoWordsValid(const DasslCall&) const { return true; }
    // One step; the family's step unless a method has its own.
    virtual int step(const DasslCall& a, const DasslStepCall& s);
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

// The plain method's layout and behaviour, for methods that change little.
class DasslPlainDriver : public DasslDriverExtension {
public:
    const char* tag() const override { return "RPDAA1"; }
    int realBase() const override { return 40; }
    int crossingCount() const override { return 0; }
    int lenpdPosition() const override { return kIwPlainLenpd; }
    bool tstopSnap() const override { return true; }
    int checkCount(int*) const override { return 0; }
    int checkEveryCall(const DasslCall&) override { return 0; }
    void clearCounters(int*) override {}
    int afterLoad(const DasslCall&, double, double) override { return 0; }
    int atContinuation(const DasslCall&, double) override { return 0; }
    int afterStep(const DasslCall&, double) override { return 0; }
    void onSuccess(const DasslCall&) override {}
    void statistics(const DasslCall&) override {}
};

// The driver; ext null for the plain method.
int dasslDrive(const DasslCall& a, DasslDriverExtension* ext);

}  // namespace krt
