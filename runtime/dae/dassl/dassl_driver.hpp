// The DASSL driver: argument checks with their numbered messages, the work
// arrays, the first step size, output times and TSTOP, the step-event query,
// the step-point store and the statistics written back. The root-finding
// driver runs the same driver with its extension.
#pragma once

#include <cstdint>

#include "runtime/integration/integration_context.hpp"
#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Method 8 without crossing functions: returns 0 with *idid the outcome, or 1
// after illegal input or a fatal callback failure (INFO(1) then -1).
int RPDAA1(SolverCallbackRes res, int* neq, double* t, double* y, double* yprime, double* tout, int* info,
           double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
           double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ2 jac,
           IntegrationContext* ctx);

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
    int* neqtot = nullptr;  // residual components of an overdetermined variant (null: NEQ)
    const IntegrationContext* ctx = nullptr;  // the driver's words and sinks of this call
};

// The number of residual components of a call.
inline int dasslEquations(const DasslCall& a) { return a.neqtot ? *a.neqtot : *a.neq; }

// Positions (1-based) of the work-array parts the driver has laid out.
struct DasslWorkParts {
    int delta, e, wt, phi, pd;
};

// A method for overdetermined systems (ODASSL) run by this driver: NEQTOT
// residual components (DasslCall::neqtot), its own checks (INFO(12) with the
// row-scaling range, error 37 on the counts), work-array sizes and integer
// positions, no initial-derivative computation, no step-point store, and its
// own step.
struct DasslVariant {
    const char* tag;          // input-error tag (null: the extension's)
    int lenpdPosition;        // IWORK position of the matrix length (0: none)
    int phasePosition;        // IWORK positions of PHASE and JCALC
    int jcalcPosition;
    bool tstopMargins;        // TSTOP approached with round-off margins
    // One step from *tn with step *h: result 0, or 1 after a fatal callback
    // failure; *stepResult the step taken, *a.idid as the step's.
    int (*step)(const DasslCall& a, const DasslWorkParts& parts, double* tn, double* h, double* stepResult,
                int* cbinfo, const double* hmin, const double* uround);
};

// IWORK positions (1-based) besides those of the kernels.
enum DasslIworkDriver : int {
    kIwJcalc = 5,
    kIwPhase = 6,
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

// The driver; ext null for the plain method, variant null for DASSL.
int dasslDrive(const DasslCall& a, DasslDriverExtension* ext, const DasslVariant* variant = nullptr);

}  // namespace krt
