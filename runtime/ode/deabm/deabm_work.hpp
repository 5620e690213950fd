// The pieces of DEABM's work arrays, shared by its loop and its step. Arrays
// are returned 1-based (element 1 is the first word) as the algorithm counts.
#pragma once

#include "runtime/integration/integrator_convention.hpp"

namespace krt::deabm {

struct Work {
    int n;
    double* rw;
    int* iw;

    // Column col (1..16) of the modified divided differences, 0-based.
    double* phi(int col) const { return rw + 5 * n + 21 + (col - 1) * n; }
    double& tstop() const { return rw[0]; }
    double& h() const { return rw[10]; }
    double& eps() const { return rw[11]; }
    double& x() const { return rw[12]; }
    double* ypout() const { return rw + 20; }
    double& tstar() const { return rw[n + 20]; }
    double* yp() const { return rw + n + 21; }
    double* yy() const { return rw + 2 * n + 21; }
    double* wt() const { return rw + 3 * n + 21; }
    double* p() const { return rw + 4 * n + 21; }
    double* alpha() const { return rw + 21 * n + 20; }
    double* beta() const { return rw + 21 * n + 32; }
    double* psi() const { return rw + 21 * n + 44; }
    double* v() const { return rw + 21 * n + 56; }
    double* w() const { return rw + 21 * n + 68; }
    double* sig() const { return rw + 21 * n + 80; }
    double* g() const { return rw + 21 * n + 93; }
    double* gi() const { return rw + 21 * n + 106; }
    double& xold() const { return rw[21 * n + 118]; }
    double& hold() const { return rw[21 * n + 119]; }
    double& told() const { return rw[21 * n + 120]; }
    double& delsgn() const { return rw[21 * n + 121]; }
    double& twou() const { return rw[21 * n + 122]; }
    double& fouru() const { return rw[21 * n + 123]; }

    int& nfe() const { return iw[0]; }
    int& steps() const { return iw[1]; }  // steps attempted since the last first call (NST)
    int& pendingQuery() const { return iw[2]; }
    int* flagWords() const { return iw + 20; }
    int& ns() const { return iw[25]; }
    int& kord() const { return iw[26]; }
    int& kold() const { return iw[27]; }
    int& init() const { return iw[28]; }
    int& ksteps() const { return iw[29]; }  // steps attempted in this call (the step limit)
    int& kle4() const { return iw[30]; }
    int& iquit() const { return iw[31]; }
    int& kprev() const { return iw[32]; }
    int& ivc() const { return iw[33]; }
    int* iv() const { return iw + 33; }
    int& kgi() const { return iw[44]; }
};

// The five logical flags, kept as +1 and -1 in IWORK(21..25) between calls.
struct Flags {
    bool start, phase1, nornd, stiff, intout;
};

// What became of one step.
enum class StepOutcome {
    Taken,
    Enlarged,    // no step taken: H or EPS has been enlarged (the published CRASH)
    Impossible,  // no step can pass the error test: the step size is not finite or
                 // has reached 0, or the error estimate is still not finite at the
                 // smallest step the precision allows (a derivative that is not finite)
};

// One step from (X, YY) with step H and order KORD (the published DSTEPS).
// Result 1 when f failed.
int RPDOA4(int* info, SolverCallbackF f, const Work& w, Flags& fl, StepOutcome& outcome);

// Starting step from a to b for the weights etol (the published DHSTRT).
int RPDOA5(int* info, SolverCallbackF f, int n, double a, double b, const double* y, const double* yprime,
           const double* etol, int morder, double small, double big, double* spy, double* pv, double* yp,
           double* sf, int& nfe, double& h);

// The largest magnitude of v[0..n), 0 for n < 1.
double deabmMaxNorm_(const double* v, int n);

// YOUT and YPOUT at XOUT inside the last step (the published DINTP).
void deabmInterpolate_(const Work& w, double xout, double* yout, double* ypout);

}  // namespace krt::deabm
