// Test helper for the ODE methods: a problem given as a C++ function behind
// the derivative and Jacobian callbacks (held in statics, since the callbacks
// are plain function pointers), evaluation counts, failure injection, stop
// answers, and one record with the arguments of the common calling convention.
#pragma once

#include <cmath>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "runtime/control/method_context.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/integration/integrator_convention.hpp"
#include "tests/runtime/base/message_capture.hpp"

namespace krt_test::ode {

using Rhs = std::function<void(double t, const double* y, double* dy)>;
using Jac = std::function<void(double t, const double* y, double* pd, int ld)>;

struct Problem {
    Rhs rhs;
    Jac jac;
    int evaluations = 0;          // calls of f that are not stop queries
    int stopQueries = 0;
    int jacobians = 0;
    int failAt = -1;              // f fails at this evaluation (0-based)
    std::function<bool(double t, const double* y)> failWhen;   // or where this holds
    double stopFrom = 1e300;      // stop queries answer stop from this time on
};

inline Problem& problem() {
    static Problem p;
    return p;
}

inline int rhs(int* info, double* t, double* y, double* dy) {
    Problem& p = problem();
    if (info[2] == 1) {
        ++p.stopQueries;
        info[2] = *t >= p.stopFrom ? 1 : 0;
        return 0;
    }
    if (p.evaluations++ == p.failAt) return 1;
    if (p.failWhen && p.failWhen(*t, y)) return 1;
    p.rhs(*t, y, dy);
    return 0;
}

inline int jac(int*, double* t, double* y, double* pd, int* nrowpd, double*, int*) {
    Problem& p = problem();
    ++p.jacobians;
    p.jac(*t, y, pd, *nrowpd);
    return 0;
}

using Routine = IntegratorOdeRoutine;
using JacRoutine = IntegratorOdeJacRoutine;

// The arguments of one integration, with a current instance that collects
// the messages.
struct Integration {
    MessageCapture capture;
    int n = 0;
    double t = 0.0;
    std::vector<double> y;
    std::vector<double> rtol, atol;
    int info[25] = {};
    IntegratorRealArgs rargs{};
    IntegratorIntArgs iargs{};
    int idid = 0;
    std::vector<double> rwork;
    std::vector<int> iwork;
    int lrw = 0, liw = 0;
    double rpar = 0.0;
    int ipar = 0;

    Integration(Rhs f, std::vector<double> y0, double rt, double at, int lrwIn, int liwIn, bool vectorTol = true,
                Jac j = nullptr)
        : n(int(y0.size())), t(0.0), y(std::move(y0)), rtol(y.size(), rt), atol(y.size(), at),
          rwork(std::size_t(std::max(lrwIn, 1)), 0.0), iwork(std::size_t(std::max(liwIn, 1)), 0), lrw(lrwIn),
          liw(liwIn) {
        problem() = Problem{};
        problem().rhs = std::move(f);
        problem().jac = std::move(j);
        info[1] = vectorTol ? 1 : 0;
        info[4] = problem().jac ? 1 : 0;  // analytic Jacobian
    }
    // The explicit methods keep their words in the instance and no record
    // of their own, so the context of any of them serves.
    int call(Routine r, double tout) {
        krt::IntegrationContext ctx = krt::methodContext(capture.data(), krt::kMethodDeabm);
        return r(&rhs, &n, &t, y.data(), &tout, info, rtol.data(), atol.data(), &rargs, &iargs, &idid, rwork.data(),
                 &lrw, iwork.data(), &liw, &rpar, &ipar, &ctx);
    }
    int call(JacRoutine r, double tout) {
        krt::IntegrationContext ctx = krt::methodContext(capture.data(), krt::kMethodGrk4t);
        return r(&rhs, &n, &t, y.data(), &tout, info, rtol.data(), atol.data(), &rargs, &iargs, &idid, rwork.data(),
                 &lrw, iwork.data(), &liw, &rpar, &ipar, &jac, &ctx);
    }
    // Integrates to tout the way the integration driver does: continues after
    // the warnings -1, -2, -4 and -5 and after one-step returns. Returns the
    // last result (1 on a fatal failure).
    template <class R>
    int to(R r, double tout) {
        for (int guard = 0; guard < 100000; ++guard) {
            if (call(r, tout) != 0) return 1;
            if (idid == -1 || idid == -2 || idid == -4 || idid == -5) {
                info[0] = 1;
                continue;
            }
            if (idid < 0 || idid == 5 || t == tout) return 0;
        }
        return 1;
    }
    Integration(const Integration&) = delete;
    Integration& operator=(const Integration&) = delete;
    std::string messages() const { return capture.all(); }
};

// Reference problems.
inline constexpr double kArenstorfMu = 0.012277471;
inline constexpr double kArenstorfPeriod = 17.0652165601579625588917206249;
inline const std::vector<double> kArenstorfStart = {0.994, 0.0, 0.0, -2.00158510637908252240537862224};

inline void arenstorf(double, const double* y, double* dy) {
    const double mu = kArenstorfMu, mup = 1.0 - mu;
    const double d1 = std::pow((y[0] + mu) * (y[0] + mu) + y[1] * y[1], 1.5);
    const double d2 = std::pow((y[0] - mup) * (y[0] - mup) + y[1] * y[1], 1.5);
    dy[0] = y[2];
    dy[1] = y[3];
    dy[2] = y[0] + 2.0 * y[3] - mup * (y[0] + mu) / d1 - mu * (y[0] - mup) / d2;
    dy[3] = y[1] - 2.0 * y[2] - mup * y[1] / d1 - mu * y[1] / d2;
}

inline Rhs vanDerPol(double mu) {
    return [mu](double, const double* y, double* dy) {
        dy[0] = y[1];
        dy[1] = mu * ((1.0 - y[0] * y[0]) * y[1]) - y[0];
    };
}

inline Jac vanDerPolJacobian(double mu) {
    return [mu](double, const double* y, double* pd, int ld) {
        pd[0] = 0.0;
        pd[1] = -2.0 * mu * y[0] * y[1] - 1.0;
        pd[ld] = 1.0;
        pd[ld + 1] = mu * (1.0 - y[0] * y[0]);
    };
}

// Van der Pol with mu = 1 from (2, 0) at t = 20 (scipy's DOP853 at rtol = atol = 1e-13).
inline constexpr double kVdp1At20[2] = {2.0081497621749387, -0.04250887527313864};

}  // namespace krt_test::ode
