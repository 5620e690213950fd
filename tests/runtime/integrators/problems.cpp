#include "tests/runtime/integrators/problems.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/runtime/integrators/stiff_problems.hpp"

namespace harness {
namespace {

struct ReferenceData {
    std::map<std::string, std::pair<double, std::vector<double>>> ends;
    std::map<std::string, std::vector<double>> events;
};

const ReferenceData& references() {
    static const ReferenceData data = [] {
        ReferenceData d;
        const std::string path = std::string(KRT_HARNESS_DATA_DIR) + "/references.txt";
        std::ifstream in(path);
        if (!in) ADD_FAILURE() << "cannot read " << path;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string key, name;
            if (!(words >> key >> name) || key[0] == '#') continue;
            std::vector<double> values;
            for (double v; words >> v;) values.push_back(v);
            if (key == "problem" && !values.empty()) {
                const double tEnd = values.front();
                values.erase(values.begin());
                d.ends[name] = {tEnd, values};
            } else if (key == "events") {
                d.events[name] = values;
            }
        }
        return d;
    }();
    return data;
}

// Column-major element (i, j) of an n x n matrix with leading dimension ld.
struct Matrix {
    double* pd;
    int ld;
    double& operator()(int i, int j) { return pd[j * ld + i]; }
    void zero(int n) {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) (*this)(i, j) = 0.0;
    }
};

Problem decay() {
    Problem p;
    p.name = "decay";
    p.n = 2;
    p.tEnd = 2.0;
    p.y0 = {1.0, 1.0};
    p.f = [](double, const double* y, double* dy) {
        dy[0] = -y[0];
        dy[1] = -10.0 * y[1];
    };
    p.jac = [](double, const double*, double* pd, int ld) {
        Matrix m{pd, ld};
        m.zero(2);
        m(0, 0) = -1.0;
        m(1, 1) = -10.0;
    };
    p.atolScale = {1e-3, 1e-3};
    return p;
}

// y1' = y2, y2' = mu ((1 - y1^2) y2 - y1). The stiff case mu = 1000 is taken
// in the scaled time t / mu, where the factor is mu^2 = 1e6.
Problem vanDerPol(const std::string& name, double mu, double tEnd) {
    Problem p;
    p.name = name;
    p.stiff = mu > 100.0;
    p.n = 2;
    p.tEnd = tEnd;
    p.y0 = {2.0, 0.0};
    p.f = [mu](double, const double* y, double* dy) {
        dy[0] = y[1];
        dy[1] = mu * ((1.0 - y[0] * y[0]) * y[1] - y[0]);
    };
    p.jac = [mu](double, const double* y, double* pd, int ld) {
        Matrix m{pd, ld};
        m(0, 0) = 0.0;
        m(0, 1) = 1.0;
        m(1, 0) = mu * (-2.0 * y[0] * y[1] - 1.0);
        m(1, 1) = mu * (1.0 - y[0] * y[0]);
    };
    return p;
}

Problem robertson() {
    Problem p;
    p.name = "robertson";
    p.stiff = true;
    p.n = 3;
    p.tEnd = 40.0;
    p.y0 = {1.0, 0.0, 0.0};
    p.f = [](double, const double* y, double* dy) { stiff::robertsonRhs(y, dy); };
    p.jac = [](double, const double* y, double* pd, int ld) { stiff::robertsonJacobian(y, pd, ld); };
    p.atolScale = {1e-4, 1e-6, 1e-4};
    return p;
}

// Robertson with the third equation replaced by the conservation law.
Problem robertsonDae() {
    Problem p;
    p.name = "robertson_dae";
    p.kind = Kind::Dae;
    p.stiff = true;
    p.n = 3;
    p.tEnd = 40.0;
    p.y0 = {1.0, 0.0, 0.0};
    p.yp0 = {-stiff::kK1, stiff::kK1, 0.0};
    p.res = [](double, const double* y, const double* yp, double* delta) {
        double f[3];
        stiff::robertsonRhs(y, f);
        delta[0] = f[0] - yp[0];
        delta[1] = f[1] - yp[1];
        delta[2] = y[0] + y[1] + y[2] - 1.0;
    };
    p.iterationMatrix = [](double, const double* y, const double*, double cj, double* pd, int ld) {
        Matrix m{pd, ld};
        stiff::robertsonJacobian(y, pd, ld);
        m(0, 0) -= cj;
        m(1, 1) -= cj;
        m(2, 0) = m(2, 1) = m(2, 2) = 1.0;
    };
    p.atolScale = {1e-4, 1e-6, 1e-4};
    return p;
}

Problem hires() {
    Problem p;
    p.name = "hires";
    p.stiff = true;
    p.n = 8;
    p.tEnd = 321.8122;
    p.y0 = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0057};
    p.f = [](double, const double* y, double* dy) { stiff::hiresRhs(y, dy); };
    p.jac = [](double, const double* y, double* pd, int ld) { stiff::hiresJacobian(y, pd, ld); };
    p.atolScale = {1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3};
    return p;
}

// The restricted three-body problem on a periodic orbit (one period).
Problem arenstorf() {
    constexpr double mu = 0.012277471, mp = 1.0 - mu;
    Problem p;
    p.name = "arenstorf";
    p.n = 4;
    p.tEnd = 17.0652165601579625588917206249;
    p.y0 = {0.994, 0.0, 0.0, -2.00158510637908252240537862224};
    p.f = [](double, const double* y, double* dy) {
        const double d1 = std::pow((y[0] + mu) * (y[0] + mu) + y[1] * y[1], 1.5);
        const double d2 = std::pow((y[0] - mp) * (y[0] - mp) + y[1] * y[1], 1.5);
        dy[0] = y[2];
        dy[1] = y[3];
        dy[2] = y[0] + 2.0 * y[3] - mp * (y[0] + mu) / d1 - mu * (y[0] - mp) / d2;
        dy[3] = y[1] - 2.0 * y[2] - mp * y[1] / d1 - mu * y[1] / d2;
    };
    p.jac = [](double, const double* y, double* pd, int ld) {
        Matrix m{pd, ld};
        m.zero(4);
        const double a = y[0] + mu, b = y[0] - mp, q = y[1];
        const double r1 = a * a + q * q, r2 = b * b + q * q;
        const double r13 = std::pow(r1, 1.5), r15 = std::pow(r1, 2.5);
        const double r23 = std::pow(r2, 1.5), r25 = std::pow(r2, 2.5);
        m(0, 2) = 1.0;
        m(1, 3) = 1.0;
        m(2, 0) = 1.0 - mp * (1.0 / r13 - 3.0 * a * a / r15) - mu * (1.0 / r23 - 3.0 * b * b / r25);
        m(2, 1) = 3.0 * mp * a * q / r15 + 3.0 * mu * b * q / r25;
        m(2, 3) = 2.0;
        m(3, 0) = 3.0 * mp * q * a / r15 + 3.0 * mu * q * b / r25;
        m(3, 1) = 1.0 - mp * (1.0 / r13 - 3.0 * q * q / r15) - mu * (1.0 / r23 - 3.0 * q * q / r25);
        m(3, 2) = -2.0;
    };
    return p;
}

// A pendulum of length 1 in (x, y, u, v, lambda), index 1: the constraint
// x^2 + y^2 = 1 differentiated twice gives the algebraic equation.
Problem pendulum() {
    constexpr double g = 9.81;
    Problem p;
    p.name = "pendulum";
    p.kind = Kind::Dae;
    p.n = 5;
    p.tEnd = 3.0;
    p.y0 = {1.0, 0.0, 0.0, 0.0, 0.0};
    p.yp0 = {0.0, 0.0, 0.0, -g, 0.0};
    p.res = [](double, const double* y, const double* yp, double* delta) {
        delta[0] = y[2] - yp[0];
        delta[1] = y[3] - yp[1];
        delta[2] = -y[4] * y[0] - yp[2];
        delta[3] = -y[4] * y[1] - g - yp[3];
        delta[4] = y[2] * y[2] + y[3] * y[3] - g * y[1] - y[4] * (y[0] * y[0] + y[1] * y[1]);
    };
    p.iterationMatrix = [](double, const double* y, const double*, double cj, double* pd, int ld) {
        Matrix m{pd, ld};
        m.zero(5);
        m(0, 0) = -cj, m(0, 2) = 1.0;
        m(1, 1) = -cj, m(1, 3) = 1.0;
        m(2, 0) = -y[4], m(2, 2) = -cj, m(2, 4) = -y[0];
        m(3, 1) = -y[4], m(3, 3) = -cj, m(3, 4) = -y[1];
        m(4, 0) = -2.0 * y[4] * y[0];
        m(4, 1) = -g - 2.0 * y[4] * y[1];
        m(4, 2) = 2.0 * y[2];
        m(4, 3) = 2.0 * y[3];
        m(4, 4) = -(y[0] * y[0] + y[1] * y[1]);
    };
    p.atolScale = {1e-2, 1e-2, 1e-2, 1e-2, 1e-2};
    // MEXX's form (index 2 with projection): the multiplier keeps the
    // velocity on the circle's tangent, x u + y v = 0; the solution is
    // projected onto (x^2 + y^2 - 1) / 2 = 0.
    p.ny2 = 1;
    p.ny3 = 1;
    p.constrained = [](double, const double* y, const int* mask, double* out) {
        if (mask[0] != 0) {
            out[0] = y[2];
            out[1] = y[3];
            out[2] = -y[4] * y[0];
            out[3] = -y[4] * y[1] - g;
        }
        if (mask[1] != 0) out[4] = y[0] * y[2] + y[1] * y[3];
        if (mask[2] != 0) out[5] = 0.5 * (y[0] * y[0] + y[1] * y[1] - 1.0);
    };
    return p;
}

// A ball dropped from height 1 at rest; at the floor the velocity becomes
// -e times the impact velocity.
Problem ball() {
    constexpr double g = 9.81, e = 0.8;
    Problem p;
    p.name = "ball";
    p.n = 2;
    p.y0 = {1.0, 0.0};
    p.f = [](double, const double* y, double* dy) {
        dy[0] = y[1];
        dy[1] = -g;
    };
    p.jac = [](double, const double*, double* pd, int ld) {
        Matrix m{pd, ld};
        m.zero(2);
        m(0, 1) = 1.0;
    };
    p.ng = 1;
    p.g = [](double, const double* y, double* gout) { gout[0] = y[0]; };
    // Only a falling ball bounces; a method that stops just below the floor
    // has the ball mirrored above it, so that the crossing is not seen again.
    p.event = [](double, double* y, double*, const int*) {
        if (y[1] < 0.0) y[1] = -e * y[1];
        y[0] = std::fabs(y[0]);
    };
    p.atolScale = {1e-2, 1e-2};
    return p;
}

// The same pendulum in index-reduced form: the multiplier eliminated,
// (x, y, u, v) with x' = u, y' = v, u' = -l x, v' = -l y - g,
// l = (u^2 + v^2 - g y) / (x^2 + y^2), and its two invariants, the position
// constraint x^2 + y^2 - 1 and the velocity constraint x u + y v, as two
// more residual rows (an overdetermined system for ODASSL).
Problem pendulumHdae() {
    constexpr double g = 9.81;
    Problem p;
    p.name = "pendulum_hdae";
    p.kind = Kind::Dae;
    p.n = 4;
    p.neqtot = 6;
    p.tEnd = 3.0;
    p.y0 = {1.0, 0.0, 0.0, 0.0};
    p.yp0 = {0.0, 0.0, 0.0, -g};
    p.res = [](double, const double* y, const double* yp, double* delta) {
        const double r2 = y[0] * y[0] + y[1] * y[1];
        const double l = (y[2] * y[2] + y[3] * y[3] - g * y[1]) / r2;
        delta[0] = y[2] - yp[0];
        delta[1] = y[3] - yp[1];
        delta[2] = -l * y[0] - yp[2];
        delta[3] = -l * y[1] - g - yp[3];
        delta[4] = r2 - 1.0;
        delta[5] = y[0] * y[2] + y[1] * y[3];
    };
    p.atolScale = {1e-2, 1e-2, 1e-2, 1e-2};
    return p;
}

}  // namespace

const std::vector<std::string>& libraryNames() {
    static const std::vector<std::string> names = {"decay",         "vdp1",  "vdp1000",   "robertson",
                                                   "robertson_dae", "hires", "arenstorf", "pendulum",
                                                   "pendulum_hdae", "ball"};
    return names;
}

Problem libraryProblem(const std::string& name) {
    Problem p;
    if (name == "decay") p = decay();
    else if (name == "vdp1") p = vanDerPol(name, 1.0, 20.0);
    else if (name == "vdp1000") p = vanDerPol(name, 1e6, 2.0);
    else if (name == "robertson") p = robertson();
    else if (name == "robertson_dae") p = robertsonDae();
    else if (name == "hires") p = hires();
    else if (name == "arenstorf") p = arenstorf();
    else if (name == "pendulum") p = pendulum();
    else if (name == "pendulum_hdae") p = pendulumHdae();
    else if (name == "ball") p = ball();
    else {
        ADD_FAILURE() << "no problem named " << name;
        return p;
    }
    const ReferenceData& data = references();
    const auto end = data.ends.find(name);
    if (end == data.ends.end()) {
        ADD_FAILURE() << "no reference for " << name;
    } else {
        // The data's end time is the reference's; the ball's end is known only there.
        if (p.name == "ball") p.tEnd = end->second.first;
        EXPECT_NEAR(end->second.first, p.tEnd, 1e-12 * std::fabs(p.tEnd)) << name;
        p.reference = end->second.second;
        EXPECT_EQ(int(p.reference.size()), p.n) << name;
    }
    const auto events = data.events.find(name);
    if (events != data.events.end()) p.eventTimes = events->second;
    return p;
}

}  // namespace harness
