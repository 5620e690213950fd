// The one argument convention with which the integration driver calls every
// integration method, and the callbacks through which the methods see the
// model. Everything is passed by reference; arrays are 1-based inside the
// methods (element k of a C array is word k + 1 here).
#pragma once

#include <cstdint>

namespace krt {
struct IntegrationContext;
}

extern "C" {

// Real options in and real statistics out, 20 doubles by position.
struct IntegratorRealArgs {
    double TSTOP;     // 1  in: do not step past (INFO(4) = 1)
    double HMAX;      // 2  in: maximum step (INFO(7) = 1); the fixed step of methods 11..14
    double H0;        // 3  in: initial step (INFO(8) = 1)
    double HU;        // 4  out: step of the last successful step
    double H;         // 5  out: step to be attempted next
    double TOLSF;     // 6  out: method-specific real result
    double TN;        // 7  out: time reached internally
    double TSW;       // 8  out: LSODAR: last switch of formulas
    double HMINUSED;  // 9  out: smallest step taken
    double HMAXUSED;  // 10 out: largest step taken
    double unused11[4];
    double HMIN;      // 15 in: minimum step (INFO(19) = 1)
    double unused16[5];
};

// Integer options in and integer statistics out, by position.
struct IntegratorIntArgs {
    std::int32_t ML, MU;    // 1, 2  in: half band widths (INFO(6) = 1)
    std::int32_t MAXORD;    // 3  in: maximum order (INFO(9) = 1)
    std::int32_t MAXORDS;   // 4  in: maximum order of the stiff formulas
    std::int32_t NQU;       // 5  out: order of the last successful step
    std::int32_t NQ;        // 6  out: order to be attempted next
    std::int32_t NFE;       // 7  out: right-hand-side or residual evaluations
    std::int32_t NGE;       // 8  out: crossing-function evaluations
    std::int32_t NJE;       // 9  out: Jacobian evaluations
    std::int32_t NLU;       // 10 out: LU decompositions (GRK4T)
    std::int32_t NST;       // 11 out: steps
    std::int32_t IMXER;     // 12 out: component with the largest weighted error
    std::int32_t NETF;      // 13 out: error-test failures
    std::int32_t NCFN;      // 14 out: convergence failures
    std::int32_t MUSED;     // 15 out: LSODAR formulas of the last step
    std::int32_t METH;      // 16 out: LSODAR formulas of the next step
};

// Three counts handed to MEXX and IDASSL.
struct DaeDimensions {
    std::int32_t n[3];
};

// First argument of every callback: evaluation level reached, a word passed
// through the model request layer, and the stop-query flag.
struct SolverCallbackInfo {
    std::int32_t level;
    std::int32_t passThrough;
    std::int32_t stopQuery;
};

// The callbacks; result 0 success, 1 fatal failure.
typedef int (*SolverCallbackF)(int* info, double* t, double* y, double* dy);
typedef int (*SolverCallbackFM)(int* info, int* mask, double* t, double* y, double* f);
typedef int (*SolverCallbackG)(int* info, double* t, double* y, double* g);
typedef int (*SolverCallbackRes)(int* info, double* t, double* y, double* yprime, double* delta, int* ires);
typedef int (*SolverCallbackResI)(int* info, double* t, double* x, double* xd, double* w, int* nw,
                                  int* ires);
typedef int (*SolverCallbackJ1)(int* info, double* t, double* y, double* pd, int* nrowpd, double* rpar,
                                int* ipar);
typedef int (*SolverCallbackJ2)(int* info, double* t, double* y, double* yprime, double* pd, int* nrowpd,
                                double* cj, double* rpar, int* ipar);

// The method routines, one argument list per family. The last argument of
// every routine but the fixed-step one is the method's integration context.
// Methods 1, 5, 6: F, NEQ, T, Y, TOUT, INFO, RTOL, ATOL, RARGS, IARGS, IDID, RWORK, LRW, IWORK, LIW, RPAR, IPAR.
typedef int (*IntegratorOdeRoutine)(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info,
                                    double* rtol, double* atol, IntegratorRealArgs* rargs,
                                    IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw, int* iwork,
                                    int* liw, double* rpar, int* ipar, krt::IntegrationContext* ctx);
// Methods 2, 3, 7: as above, then JAC.
typedef int (*IntegratorOdeJacRoutine)(SolverCallbackF f, int* neq, double* t, double* y, double* tout,
                                       int* info, double* rtol, double* atol, IntegratorRealArgs* rargs,
                                       IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
                                       int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ1 jac,
                                       krt::IntegrationContext* ctx);
// Method 4: as above, then G, NG, JCROSS, JROOT.
typedef int (*IntegratorOdeRootRoutine)(SolverCallbackF f, int* neq, double* t, double* y, double* tout,
                                        int* info, double* rtol, double* atol, IntegratorRealArgs* rargs,
                                        IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
                                        int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ1 jac,
                                        SolverCallbackG g, int* ng, int* jcross, int* jroot,
                                        krt::IntegrationContext* ctx);
// Method 8 without crossing functions.
typedef int (*IntegratorDaeRoutine)(SolverCallbackRes res, int* neq, double* t, double* y, double* yprime,
                                    double* tout, int* info, double* rtol, double* atol,
                                    IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
                                    double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar,
                                    SolverCallbackJ2 jac, krt::IntegrationContext* ctx);
// Method 8 with crossing functions.
typedef int (*IntegratorDaeRootRoutine)(SolverCallbackRes res, int* neq, double* t, double* y,
                                        double* yprime, double* tout, int* info, double* rtol, double* atol,
                                        IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
                                        double* rwork, int* lrw, int* iwork, int* liw, double* rpar,
                                        int* ipar, SolverCallbackJ2 jac, SolverCallbackG g, int* ng,
                                        int* jcross, int* jroot, krt::IntegrationContext* ctx);
// Method 9 without crossing functions (NEQTOT first).
typedef int (*IntegratorHdaeRoutine)(SolverCallbackRes res, int* neqtot, int* neq, double* t, double* y,
                                     double* yprime, double* tout, int* info, double* rtol, double* atol,
                                     IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
                                     double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar,
                                     SolverCallbackJ2 jac, krt::IntegrationContext* ctx);
// Method 9 with crossing functions.
typedef int (*IntegratorHdaeRootRoutine)(SolverCallbackRes res, int* neqtot, int* neq, double* t, double* y,
                                         double* yprime, double* tout, int* info, double* rtol,
                                         double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs,
                                         int* idid, double* rwork, int* lrw, int* iwork, int* liw,
                                         double* rpar, int* ipar, SolverCallbackJ2 jac, SolverCallbackG g,
                                         int* ng, int* jcross, int* jroot, krt::IntegrationContext* ctx);
// Method 10.
typedef int (*IntegratorMexxRoutine)(SolverCallbackFM fm, DaeDimensions* dims, double* t, double* y,
                                     double* yprime, double* tout, int* info, double* rtol, double* atol,
                                     IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
                                     double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar,
                                     SolverCallbackJ1 jac, krt::IntegrationContext* ctx);
// Methods 11 to 14.
typedef int (*IntegratorFixedRoutine)(SolverCallbackF f, int* neq, double* t, double* y, double* tout,
                                      int* info, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs,
                                      int* idid, double* rwork, int* lrw, double* rpar, int* ipar,
                                      double* gnew, double* gold, int* ng, int* ncross, double* t0);
// Method 15.
typedef int (*IntegratorInlineRoutine)(SolverCallbackRes res, SolverCallbackResI resi, DaeDimensions* dims,
                                       double* t, double* y, double* yprime, double* tout, int* info,
                                       double* rtol, double* atol, IntegratorRealArgs* rargs,
                                       IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
                                       int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ2 jac,
                                       krt::IntegrationContext* ctx);

}  // extern "C"

namespace krt {

inline constexpr int kInfoWords = 25;

// INFO word numbers (1-based, as the methods read them: info[word - 1]).
enum InfoWord : int {
    kInfoStart = 1,          // 0 start, 1 continue, -1 after an error
    kInfoVectorTol = 2,      // RTOL and ATOL are vectors
    kInfoIntermediate = 3,   // return after every step
    kInfoTstop = 4,          // do not step past TSTOP
    kInfoJacobian = 5,       // use the analytic Jacobian
    kInfoBanded = 6,         // banded Jacobian
    kInfoHmax = 7,           // HMAX given
    kInfoH0 = 8,             // H0 given
    kInfoMaxOrd = 9,         // MAXORD given
    kInfoRowScaling = 12,    // ODASSL: scale the rows IWORK(1)..IWORK(2) of the iteration matrix
    kInfoStiff = 16,         // use the stiff formulas
    kInfoOtherCorrector = 17,
    kInfoStepEvent = 18,     // ask for step events after accepted steps
    kInfoHmin = 19,          // HMIN given
    kInfoInline = 20,        // inline-integration DAE; fixed-step methods: steps per output interval
    kInfoGridSteps = 21,     // fixed-step methods: count of grid steps
};

// |a| with the sign of b, + when b is 0 (the sign transfer of the methods).
inline double signTransfer(double a, double b) { return b >= 0.0 ? (a < 0.0 ? -a : a) : (a < 0.0 ? a : -a); }

// An INFO word that holds a flag must be 0 or 1.
inline bool isFlag(int word) { return word == 0 || word == 1; }

static_assert(sizeof(IntegratorRealArgs) == 20 * sizeof(double));
static_assert(sizeof(IntegratorIntArgs) == 16 * sizeof(std::int32_t));
static_assert(sizeof(SolverCallbackInfo) == 3 * sizeof(std::int32_t));

}  // namespace krt
