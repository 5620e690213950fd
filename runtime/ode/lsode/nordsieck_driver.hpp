// The driver shared by LSODE and LSODAR: checks of the arguments, work
// layout, first call, output tasks, stop queries after accepted steps, the
// main loop and the returns. A method supplies what differs through an
// extension: its INFO words, settings, layout, norm, step and what it does
// around the steps (LSODAR's method switches and root checks).
#pragma once

#include "runtime/integration/integrator_convention.hpp"
#include "runtime/ode/lsode/lsode_state.hpp"
#include "runtime/ode/lsode/lsode_step.hpp"

namespace krt {

class NordsieckDriverExtension;

// The arguments of one driver call and what the call decided so far.
struct NordsieckCall {
    LsodeState& s;
    NordsieckCallbacks cb;
    NordsieckDriverExtension& ext;
    int n;
    double* t;
    double* y;
    double tout;
    int* info;
    double* rtol;
    double* atol;
    IntegratorRealArgs* rargs;
    IntegratorIntArgs* iargs;
    int* idid;
    double* rw;
    int* iw;
    int lrw;
    int liw;
    int itol = 1, itask = 1, mf = 10;
    double tcrit = 0.0;
    bool ihit = false;
    bool interpolatedInside = false;
    int rootIdid = 0;  // 4 or 14 for a return at a root

    bool word(int k) const { return info[k - 1] == 1; }
    double* yh() const { return rw + s.LYH - 1; }
    double* wm() const { return rw + s.LWM - 1; }
    double* ewt() const { return rw + s.LEWT - 1; }
    double* savf() const { return rw + s.LSAVF - 1; }
    double* acor() const { return rw + s.LACOR - 1; }
};

class NordsieckDriverExtension {
public:
    virtual ~NordsieckDriverExtension() = default;
    virtual const char* tag() const = 0;
    // Whether INFO word k is read (and must be 0 or 1).
    virtual bool readsWord(int k) const = 0;
    // Method and optional inputs from INFO at every call (after the common ones).
    virtual void settings(NordsieckCall& c) = 0;
    // First call after the check of N: METH, MITER, MAXORD, MXSTEP, MXHNIL
    // and the method's own checks; 1 after illegal input (reported).
    virtual int methodChecks(NordsieckCall& c) = 0;
    // Positions in the work arrays and the lengths needed.
    virtual void layout(NordsieckCall& c, int& lenrw, int& leniw) = 0;
    // The norm of the first step size and of the accuracy check.
    virtual double norm(int n, const double* v, const double* w) const = 0;
    // The first call's state before f is evaluated at the start.
    virtual void setUp(NordsieckCall&) {}
    // The first call's end (H and the history ready): 1 fatal or illegal.
    virtual int started(NordsieckCall&) { return 0; }
    // A continuation call before its task logic: 0 go on, 1 fatal, 2 returned.
    virtual int continued(NordsieckCall&) { return 0; }
    // The accuracy check: TOLSF from UROUND times the norm of the solution;
    // true (with the value to report) when too much accuracy is asked for.
    virtual bool tooMuchAccuracy(double tolsf, double& reported) const = 0;
    // The stop query at time with Y: 1 model failure, else 0 with answer.
    virtual int stopQuery(NordsieckCall& c, double time, bool& answer) = 0;
    virtual void beforeStep(NordsieckCall&) {}
    virtual int step(NordsieckCall& c) = 0;
    // After an accepted step: 0 go on, 1 fatal, 2 returned.
    virtual int afterStep(NordsieckCall&) { return 0; }
    // Every return with result 0: the method's own statistics.
    virtual void statistics(NordsieckCall&) {}
};

// One call of a Nordsieck driver on the state the call carries.
int nordsieckDrive(NordsieckCall& c);

// The exits the extensions share: illegal input (message number with its
// values), a fatal result, a normal return (IDID from the task, the root or
// 5 after a stop query that answered stop).
int nordsieckIllegal(NordsieckCall& c, int number, const double* reals = nullptr, const int* ints = nullptr);
int nordsieckFatal(NordsieckCall& c);
int nordsieckNormalReturn(NordsieckCall& c, bool queried);
// Y at t by interpolation of the history; 1 (fatal) on failure.
int nordsieckInterpolate(NordsieckCall& c, double t, double* y);

}  // namespace krt
