// DASSL with root finding: after every step, and at the start of every
// continuation call, the crossing functions are checked for sign changes over
// the step and the first root is located by a secant search that survives
// failing model evaluations.
#pragma once

#include <cstdint>

#include "runtime/dae/dassl/dassl_driver.hpp"
#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Method 8 with crossing functions: RPDAA1's arguments, then G, NG, JCROSS
// and JROOT. IDID adds 4 (a root at T) and 14 (the search stopped at the last
// point where the crossing functions could be evaluated).
int RPDAB1(SolverCallbackRes res, int* neq, double* t, double* y, double* yprime, double* tout, int* info,
           double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
           double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ2 jac,
           SolverCallbackG g, int* ng, int* jcross, int* jroot, IntegrationContext* ctx);

// The root check. job 1 start, 2 start of a continuation call, 3 after a
// step. irt: 0 nothing, 1 root at RWORK(41), 14 stopped at the last good
// point, -1 (job 1) zero at and just after the start. rootFound is the
// calling driver's flag of a return at a root. Returns 1 when g failed in
// job 1 or 2.
int RPDAB2(const int* job, int* info, SolverCallbackG g, const int* ng, const int* neq, const double* tn,
           const double* tout, double* y, double* yp, const double* phi, const double* psi, const int* kold,
           double* g0, double* g1, double* gx, const int* jcross, int* jroot, int* irt, const double* uround,
           const int* info3, double* rwork, int* iwork, const int* rootFound, double* rpar, int* ipar,
           const IntegrationContext& ctx);

// Where a root-finding driver keeps its words: the IWORK positions of the
// root-found flag and of the matrix length, and whether an initial-derivative
// computation (INFO(11)) is followed by a root check.
struct DasslRootPositions {
    int rootFound;
    int lenpd;
    bool checkAfterInitialDerivatives;
};

// The root-finding departures from the plain driver (RPDAB1, and ODASSL's
// root-finding driver with its positions). IDID 4 at a root, 14 when the
// search stopped at the last point where G could be evaluated.
class DasslRootExtension final : public DasslDriverExtension {
public:
    DasslRootExtension(SolverCallbackG g, int* ng, int* jcross, int* jroot, const DasslRootPositions& positions);
    const char* tag() const override;
    int realBase() const override;
    int crossingCount() const override;
    int lenpdPosition() const override;
    bool tstopSnap() const override;
    int checkCount(int* value) const override;
    int checkEveryCall(const DasslCall& a) override;
    void clearCounters(int* iwork) override;
    int afterLoad(const DasslCall& a, double tn, double h) override;
    int atContinuation(const DasslCall& a, double tn) override;
    int afterStep(const DasslCall& a, double tn) override;
    void onSuccess(const DasslCall& a) override;
    void statistics(const DasslCall& a) override;

private:
    double* g0(const DasslCall& a) const;
    double* eVector(const DasslCall& a) const;
    double* phi(const DasslCall& a) const;
    int check(const DasslCall& a, int job, double tn, int* irt);
    int checkAndReturn(const DasslCall& a, int job, double tn);
    int atRoot(const DasslCall& a, int idid, double tn);

    SolverCallbackG g_;
    int* ng_;
    int* jcross_;
    int* jroot_;
    DasslRootPositions positions_;
};

// Reverse-communication secant search with Illinois-type weights on
// [x0, x1]: jflag 0 first call; out 1 (wants gx = g(x)), 2 (x is a root),
// 3 (zeros at x1 without a sign change), 4 (no root). state 1 marks the
// last evaluation as failed, 2 a success after a failure.
int dasslRootSearch_(const int* ng, const double* hmin, int* jflag, double* x0, double* x1, double* g0,
                     double* g1, double* gx, double* x, const int* jcross, int* jroot, int* imax, int* last,
                     double* alpha, double* x2, const double* tolx, const double* tout, int* state);

}  // namespace krt
