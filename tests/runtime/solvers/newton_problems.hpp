// Standard nonlinear systems with analytic Jacobians, their stored reference
// solutions, and reverse-communication drivers for the Newton entry and the
// Powell hybrid.
#pragma once

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/solvers/newton_core.hpp"
#include "runtime/solvers/newton_entries.hpp"
#include "runtime/solvers/newton_kernels.hpp"
#include "runtime/solvers/powell_hybrid.hpp"

namespace newton_test {

using Vector = std::vector<double>;
// Residual f(x) (returns false when it cannot be evaluated) and Jacobian
// (column-major, n x n).
using Residual = std::function<bool(const double* x, double* f)>;
using Jacobian = std::function<void(const double* x, double* jac)>;

// name is the key looked up in the reference file, n is the system order, and f and jac compute
// the residual and the column-major Jacobian.
struct Problem {
    std::string name;
    int n;
    Residual f;
    Jacobian jac;
};

inline std::string dataPath(const std::string& file) {
    // KRT_TEST_SOURCE_DIR comes from the build, so the data files are found whatever the working
    // directory.
    return std::string(KRT_TEST_SOURCE_DIR) + "/runtime/solvers/data/" + file;
}

// The 10x10 linear system A x = b of the reference data.
struct Linear10 {
    double a[10][10];
    double b[10];
    // The file is read as 100 matrix entries row by row, a[i][j], followed by the 10 entries of b.
    Linear10() {
        std::ifstream in(dataPath("linear10.txt"));
        for (auto& row : a)
            for (double& v : row) in >> v;
        for (double& v : b) in >> v;
    }
};

inline const Linear10& linear10() {
    // A function-local static loads the file once, on first use, and the residual and Jacobian
    // lambdas of "linear10" share it.
    static const Linear10 system;
    return system;
}

inline std::vector<Problem> standardProblems() {
    const double pi = std::acos(-1.0);
    std::vector<Problem> p;
    p.push_back({"rosenbrock", 2,
                 [](const double* x, double* f) {
                     f[0] = 10.0 * (x[1] - x[0] * x[0]);
                     f[1] = 1.0 - x[0];
                     return true;
                 },
                 [](const double* x, double* J) {
                     // In column-major order J[0] = df0/dx0, J[1] = df1/dx0, J[2] = df0/dx1 and
                     // J[3] = df1/dx1.
                     J[0] = -20.0 * x[0], J[1] = -1.0, J[2] = 10.0, J[3] = 0.0;
                 }});
    p.push_back({"powell_singular", 4,
                 [](const double* x, double* f) {
                     f[0] = x[0] + 10.0 * x[1];
                     f[1] = std::sqrt(5.0) * (x[2] - x[3]);
                     f[2] = (x[1] - 2.0 * x[2]) * (x[1] - 2.0 * x[2]);
                     f[3] = std::sqrt(10.0) * (x[0] - x[3]) * (x[0] - x[3]);
                     return true;
                 },
                 [](const double* x, double* J) {
                     // Only eight of the sixteen entries are non-zero, so the matrix is cleared
                     // first. at(i, j) addresses row i, column j.
                     for (int k = 0; k < 16; ++k) J[k] = 0.0;
                     auto at = [J](int i, int j) -> double& { return J[j * 4 + i]; };
                     at(0, 0) = 1.0, at(0, 1) = 10.0;
                     at(1, 2) = std::sqrt(5.0), at(1, 3) = -std::sqrt(5.0);
                     at(2, 1) = 2.0 * (x[1] - 2.0 * x[2]), at(2, 2) = -4.0 * (x[1] - 2.0 * x[2]);
                     // d/dx3 of (x0 - x3)² is the negative of d/dx0, so entry (3,3) is the
                     // negative of entry (3,0).
                     at(3, 0) = 2.0 * std::sqrt(10.0) * (x[0] - x[3]), at(3, 3) = -at(3, 0);
                 }});
    p.push_back({"powell_badly_scaled", 2,
                 [](const double* x, double* f) {
                     f[0] = 1e4 * x[0] * x[1] - 1.0;
                     f[1] = std::exp(-x[0]) + std::exp(-x[1]) - 1.0001;
                     return true;
                 },
                 [](const double* x, double* J) {
                     J[0] = 1e4 * x[1], J[1] = -std::exp(-x[0]), J[2] = 1e4 * x[0], J[3] = -std::exp(-x[1]);
                 }});
    p.push_back({"helical_valley", 3,
                 [pi](const double* x, double* f) {
                     // theta is atan(x1/x0) / 2π, with 0.25 when x0 = 0, plus 0.5 when x0 < 0. For
                     // example x = (-1, 0) gives 0 + 0.5 = 0.5.
                     double theta = x[0] != 0.0 ? std::atan(x[1] / x[0]) / (2.0 * pi) : 0.25;
                     if (x[0] < 0.0) theta += 0.5;
                     f[0] = 10.0 * (x[2] - 10.0 * theta);
                     f[1] = 10.0 * (std::hypot(x[0], x[1]) - 1.0);
                     f[2] = x[2];
                     return true;
                 },
                 [pi](const double* x, double* J) {
                     const double r2 = x[0] * x[0] + x[1] * x[1], r = std::sqrt(r2);
                     auto at = [J](int i, int j) -> double& { return J[j * 3 + i]; };
                     // dtheta/dx0 = -x1 / (2π r²), and f0 contains -100 theta, which gives +100 x1
                     // / (2π r²). dtheta/dx1 gives the negated x0 form the same way.
                     at(0, 0) = 100.0 * x[1] / (2.0 * pi * r2), at(0, 1) = -100.0 * x[0] / (2.0 * pi * r2);
                     at(0, 2) = 10.0;
                     at(1, 0) = 10.0 * x[0] / r, at(1, 1) = 10.0 * x[1] / r, at(1, 2) = 0.0;
                     at(2, 0) = 0.0, at(2, 1) = 0.0, at(2, 2) = 1.0;
                 }});
    p.push_back({"freudenstein_roth", 2,
                 [](const double* x, double* f) {
                     // Both residuals are cubic in x1, written in nested (Horner) form; J[2] and
                     // J[3] are their derivatives in x1.
                     f[0] = -13.0 + x[0] + ((5.0 - x[1]) * x[1] - 2.0) * x[1];
                     f[1] = -29.0 + x[0] + ((x[1] + 1.0) * x[1] - 14.0) * x[1];
                     return true;
                 },
                 [](const double* x, double* J) {
                     J[0] = 1.0, J[1] = 1.0;
                     J[2] = (10.0 - 3.0 * x[1]) * x[1] - 2.0;
                     J[3] = (3.0 * x[1] + 2.0) * x[1] - 14.0;
                 }});
    p.push_back({"linear10", 10,
                 [](const double* x, double* f) {
                     const Linear10& s = linear10();
                     for (int i = 0; i < 10; ++i) {
                         // The residual is A x - b, so the Jacobian is A itself, independent of x.
                         f[i] = -s.b[i];
                         for (int j = 0; j < 10; ++j) f[i] += s.a[i][j] * x[j];
                     }
                     return true;
                 },
                 [](const double*, double* J) {
                     const Linear10& s = linear10();
                     for (int i = 0; i < 10; ++i)
                         for (int j = 0; j < 10; ++j) J[j * 10 + i] = s.a[i][j];
                 }});
    p.push_back({"scalar_bracket", 1,
                 [](const double* x, double* f) {
                     // The single root is at x = 1 + tan(0.5).
                     f[0] = std::atan(x[0] - 1.0) - 0.5;
                     return true;
                 },
                 [](const double* x, double* J) { J[0] = 1.0 / (1.0 + (x[0] - 1.0) * (x[0] - 1.0)); }});
    return p;
}

struct Reference {
    Vector start, solution;
};

// The stored reference of a problem (empty vectors when missing).
inline Reference reference(const std::string& name) {
    // Each line reads "name n", then n start values, then n solution values. The file is reopened
    // and scanned on every call, and an unknown name returns empty vectors.
    std::ifstream in(dataPath("standard_problems.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string id;
        int n = 0;
        row >> id >> n;
        if (id != name) continue;
        Reference r{Vector(n), Vector(n)};
        for (double& v : r.start) row >> v;
        for (double& v : r.solution) row >> v;
        return r;
    }
    return {};
}

// One solve through the Newton entry, answering every request.
struct NewtonRun {
    // -99 marks a run in which info was never written. requests counts the requests answered.
    int info = -99;
    int requests = 0;
    std::vector<int> statuses;  // every request status, in order
    Vector x, f;
};

struct NewtonWork {
    // The workspace lengths come from the solver's own sizing functions. A caller may pass one
    // NewtonWork to several runs so that the workspaces are kept between them.
    explicit NewtonWork(int n)
        : n(n), fjac(static_cast<std::size_t>(n) * n), rwork(krt::newtonRealWorkLength(n)),
          iwork(krt::newtonIntWorkLength(n)) {}
    int n;
    Vector fjac, rwork;
    std::vector<int> iwork;
};

struct NewtonOptions {
    int jacMode = 1;
    int flags = 0;
    int startStatus = 0;
    double tol = 1e-12;
    int sys = 1, nsys = 1;
    int* calls = nullptr;
    int* jacs = nullptr;
    const char* const* names = nullptr;
    const double* nominal = nullptr;
    int* failed = nullptr;
    const char* tag = nullptr;
    int simulating = 1;
    int* reported = nullptr;
    int* budget = nullptr;
    int maxRequests = 100000;
};

// The residual is evaluated at the start, and vtrnon8_ is then called in a loop. A positive status
// is a request: kNewtonJacobian asks for the Jacobian at x, and any other positive value asks for
// the residual at x. A status of zero or below ends the solve.
inline NewtonRun solveNewton(const Problem& p, Vector x, const NewtonOptions& o, NewtonWork* work = nullptr) {
    NewtonWork local(p.n);
    NewtonWork& w = work ? *work : local;
    NewtonRun run;
    Vector f(p.n, 0.0);
    int status = o.startStatus;
    // A residual that cannot be evaluated is signalled to the solver by filling f with NaN.
    if (!p.f(x.data(), f.data()))
        for (double& v : f) v = NAN;
    // For a starting status from -19 to -11 the Jacobian at the start point is filled before the
    // first call.
    if (status <= -11 && status >= -19) p.jac(x.data(), w.fjac.data());
    int info = 0;
    for (;;) {
        vtrnon8_(&status, o.jacMode, p.n, x.data(), f.data(), w.fjac.data(), nullptr, nullptr, 0, o.tol, o.tol, &info,
                 w.rwork.data(), static_cast<int>(w.rwork.size()), w.iwork.data(), o.flags, 0, o.sys, 0.5, o.calls,
                 o.jacs, o.nsys, o.names, const_cast<double*>(o.nominal), o.failed, o.tag, o.simulating, o.reported, 0,
                 o.budget);
        // The count is incremented before the test, so when the cap is passed the loop stops
        // without answering that last request.
        if (status <= 0 || ++run.requests > o.maxRequests) break;
        run.statuses.push_back(status);
        if (status == krt::kNewtonJacobian) {
            p.jac(x.data(), w.fjac.data());
        } else if (!p.f(x.data(), f.data())) {
            for (double& v : f) v = NAN;
        }
    }
    // x and f are returned as they stood at the exit, whether the solve converged or not.
    run.info = info;
    run.x = x;
    run.f = f;
    return run;
}

struct PowellRun {
    // -99 in result[0] marks a run in which powellHybridSetup never wrote a result.
    int result[3] = {-99, 0, 0};
    Vector x;
};

inline PowellRun solvePowell(const Problem& p, Vector x, int mode, double tol, krt::PowellHybridState* state) {
    const int n = p.n;
    Vector f(n), fjac(static_cast<std::size_t>(n) * n), work(krt::powellHybridWorkLength(n));
    PowellRun run;
    // nn is a mutable copy because powellHybridSetup takes n through a non-const pointer.
    int status = 0, nn = n;
    for (int guard = 0; guard < 100000; ++guard) {
        krt::powellHybridSetup(&status, &mode, &nn, x.data(), f.data(), fjac.data(), &tol, run.result, work.data(),
                               state);
        if (status <= 0) break;
        // Status 2 asks for the Jacobian and any other positive status for the residual; the false
        // return of p.f is not passed on here.
        if (status == 2)
            p.jac(x.data(), fjac.data());
        else
            p.f(x.data(), f.data());
    }
    run.x = x;
    return run;
}

}  // namespace newton_test
