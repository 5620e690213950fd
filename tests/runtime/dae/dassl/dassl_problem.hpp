// Test helper: a DAE problem given as C++ functions, the callbacks that hand
// it to the DASSL routines, and a runner that owns the arrays of one
// integration and calls RPDAA1 or RPDAB1, or for an overdetermined system
// of neqtot equations ODASSL's RPDAC1 or odasslrt_.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/control/method_context.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/dae/dassl/dassl_driver.hpp"
#include "runtime/dae/dassl/dassl_roots.hpp"
#include "runtime/dae/odassl/odassl_driver.hpp"

namespace krt_test {

struct DaeProblem {
    int n = 1;
    int neqtot = 0;  // residual components of an overdetermined system (0: n)
    // delta = G(t, y, y'); *ires may be set to -1 (model failure) or -2.
    std::function<void(double t, const double* y, const double* yp, double* delta, int* ires)> residual;
    // Adds dG/dy + cj dG/dy' into the dense n x n pd (column-wise).
    std::function<void(double t, const double* y, const double* yp, double cj, double* pd)> jacobian;
    // Crossing functions; false reports a failed evaluation.
    std::function<bool(double t, const double* y, double* g)> crossings;
    // Answer of the stop query (step events).
    std::function<bool(double t)> stopQuery;
    int residualCalls = 0;
    int crossingCalls = 0;
};

inline DaeProblem*& currentProblem() {
    static thread_local DaeProblem* problem = nullptr;
    return problem;
}

extern "C" {

inline int dasslTestResidual(int* info, double* t, double* y, double* yp, double* delta, int* ires) {
    DaeProblem& p = *currentProblem();
    if (info[2] == 1) {
        info[2] = p.stopQuery && p.stopQuery(*t) ? 1 : 0;
        return 0;
    }
    p.residualCalls += 1;
    p.residual(*t, y, yp, delta, ires);
    return 0;
}

inline int dasslTestJacobian(int*, double* t, double* y, double* yp, double* pd, int*, double* cj, double*, int*) {
    currentProblem()->jacobian(*t, y, yp, *cj, pd);
    return 0;
}

inline int dasslTestCrossings(int*, double* t, double* y, double* g) {
    DaeProblem& p = *currentProblem();
    p.crossingCalls += 1;
    return p.crossings(*t, y, g) ? 0 : 1;
}

}  // extern "C"

// One integration: the arrays of the calling convention and the calls.
struct DaeRun {
    DaeProblem& p;
    int n;
    int neqtot;
    bool odassl;
    int ng = 0;
    double t = 0.0;
    std::vector<double> y, yp, rtol, atol, rwork;
    std::vector<int> iwork, jcross, jroot;
    int info[25] = {};
    IntegratorRealArgs rargs{};
    IntegratorIntArgs iargs{};
    int idid = 0;
    int lrw = 0, liw = 0;
    double rpar = 0.0;
    int ipar = 0;

    DaeRun(DaeProblem& problem, double t0, std::vector<double> y0, std::vector<double> yp0, double rtolValue,
           double atolValue, int crossingCount = 0)
        : p(problem), n(problem.n), neqtot(problem.neqtot > 0 ? problem.neqtot : problem.n),
          odassl(problem.neqtot > 0), ng(crossingCount), t(t0), y(std::move(y0)), yp(std::move(yp0)),
          rtol(problem.n, rtolValue), atol(problem.n, atolValue), jcross(crossingCount, 0),
          jroot(crossingCount, 0) {
        currentProblem() = &problem;
        info[1] = 1;  // vector tolerances
        if (problem.jacobian) info[4] = 1;
        size(5, 0, 0);
    }
    // Work arrays for maximum order mxord and band widths (0: dense).
    void size(int mxord, int ml, int mu) {
        if (odassl) {
            lrw = 50 + neqtot * (neqtot + 3) + (mxord + 3) * n + 3 * ng;
            liw = 22 + neqtot;
            rwork.assign(lrw, 0.0);
            iwork.assign(liw, 0);
            return;
        }
        const int lenpd = (ml + mu > 0) ? (2 * ml + mu + 1) * n + 2 * (n / (ml + mu + 1) + 1) : n * n;
        lrw = 50 + (mxord + 4) * n + lenpd + 3 * ng;
        liw = 20 + n;
        rwork.assign(lrw, 0.0);
        iwork.assign(liw, 0);
    }
    int call(double tout) {
        currentProblem() = &p;
        // The current instance's context, as the driver makes it for the method.
        krt::IntegrationContext ctx =
            krt::methodContext(*korvaneGetThreadData(), odassl ? krt::kMethodOdassl : krt::kMethodDassl);
        if (odassl && (ng > 0 || p.crossings))
            return krt::odasslrt_(dasslTestResidual, &neqtot, &n, &t, y.data(), yp.data(), &tout, info, rtol.data(),
                                  atol.data(), &rargs, &iargs, &idid, rwork.data(), &lrw, iwork.data(), &liw, &rpar,
                                  &ipar, dasslTestJacobian, dasslTestCrossings, &ng, jcross.data(), jroot.data(), &ctx);
        if (odassl)
            return krt::RPDAC1(dasslTestResidual, &neqtot, &n, &t, y.data(), yp.data(), &tout, info, rtol.data(),
                               atol.data(), &rargs, &iargs, &idid, rwork.data(), &lrw, iwork.data(), &liw, &rpar,
                               &ipar, dasslTestJacobian, &ctx);
        if (ng > 0 || p.crossings)
            return krt::RPDAB1(dasslTestResidual, &n, &t, y.data(), yp.data(), &tout, info, rtol.data(),
                               atol.data(), &rargs, &iargs, &idid, rwork.data(), &lrw, iwork.data(), &liw, &rpar,
                               &ipar, dasslTestJacobian, dasslTestCrossings, &ng, jcross.data(), jroot.data(), &ctx);
        return krt::RPDAA1(dasslTestResidual, &n, &t, y.data(), yp.data(), &tout, info, rtol.data(), atol.data(),
                           &rargs, &iargs, &idid, rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar,
                           dasslTestJacobian, &ctx);
    }
};

}  // namespace krt_test
