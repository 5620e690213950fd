// The Newton solver core: a trust-region (dogleg) solver for square nonlinear
// systems f(x) = 0, driven by reverse communication. It returns with a request
// status (evaluate f, or the Jacobian, at x) and is called again with the same
// status once the caller has done so (status + 100 when the evaluation failed).
// Every value that lasts between calls is kept in the caller's arrays.
#pragma once

namespace krt {

// Request statuses the core returns (0 ends the solve).
enum NewtonRequest : int {
    kNewtonDone = 0,
    kNewtonEvaluate = 1,          // f at the current point
    kNewtonJacobian = 2,          // analytic Jacobian at the current point
    kNewtonJacobianColumn = 3,    // f at a point perturbed for a numeric column
    kNewtonTrial = 4,             // f at the trial point
    kNewtonLineSample = 5,        // f at a sample of the failure report's line search
    kNewtonSignSearch = 6,        // f at a sample of the scalar sign-change search
    kNewtonFixedStepFirst = 11,   // 11..19: trial point in fixed-step mode
    kNewtonFixedStepLast = 19,
    kNewtonVariantJacobian = 32,  // the caller forms the Jacobian (Jacobian variant)
    kNewtonHalfway = 88,          // f halfway back towards a singular-Jacobian point
    kNewtonFailedOffset = 100,    // added by the caller when f could not be evaluated
};

// Stop codes (info).
enum NewtonStop : int {
    kNewtonImproperInput = 0,
    kNewtonConverged = 1,
    kNewtonTooManyCalls = 2,
    kNewtonNoImprovement = 3,
    kNewtonNoJacobianProgress = 4,
    kNewtonNoProgress = 5,
    kNewtonRunning = 10,
};

// Start codes (status on entry, at or below 0).
inline constexpr int kNewtonStartGivenF = -10;
inline constexpr int kNewtonStartGivenJacobian = -11;
inline constexpr int kNewtonRestart = -20;
inline constexpr int kNewtonRestartNoNewJacobian = -30;  // -31..-40: as status + 10, no new Jacobian

inline constexpr int kNewtonRealStateSize = 20;
inline constexpr int kNewtonIntStateSize = 20;

// The core. Vectors are 0-based arrays of n values; rstate and istate are the
// 20 saved reals and 20 saved ints of the workspaces; lr = n(n+1)/2.
// q and r (with ioff) are the Jacobian variant's arrays, null when unused.
// budget (korvanert only) keeps a fixed-step count across Jacobian requests.
void VtrNL(int* status, int jtype, int n, double* x, double* f, double* fjac, int ldfjac, double* q, double* r,
           int ioff, double tolA, double tolB, int maxfev, int ml, int mu, const double* nominal, double* d,
           double* s, double factor, int* info, int* nfev, int* njev, double* R, int lr, double* qtf,
           double* correction, double* trial, double* savedX, double* savedF, int firstGiven, double* rstate,
           int* istate, const char* const* names, int* ipvt, int flags, int fullNewton
#if !defined(KRT_VARIANT_ALTIVEX)
           ,
           int* budget
#endif
);

}  // namespace krt
