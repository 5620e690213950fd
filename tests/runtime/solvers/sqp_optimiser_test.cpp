// The SQP optimiser against an independent SLSQP and NNLS (references made
// once with scipy and stored), the L D L' update against a dense
// recomputation, and its failure codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/solvers/sqp_kernels.hpp"
#include "runtime/solvers/sqp_optimiser.hpp"
#include "tests/runtime/solvers/solver_test_support.hpp"

namespace {

using Vector = std::vector<double>;
// All function values F at x.
using Functions = std::function<void(const double* x, double* F)>;

class SqpTest : public ::testing::Test {
protected:
    // calloc gives a zero-filled record, which is installed as this thread's data and then reset;
    // the tests read optimiserErrorCode and sqp.objective from it.
    void SetUp() override {
        data_ = static_cast<KorvaneThreadData*>(std::calloc(1, sizeof(KorvaneThreadData)));
        korvaneSetThreadData(data_);
        korvaneResetThreadData(1);
    }
    void TearDown() override {
        // Uninstalled before the free, so no freed record stays installed for the next test.
        korvaneSetThreadData(nullptr);
        std::free(data_);
    }
    KorvaneThreadData* data_ = nullptr;
};

struct Outcome {
    Vector x;
    int result = -1;
    int iterations = 0;
    int evaluations = 0;
    std::vector<int> modes;  // the mode of every return
};

// The caller's loop: evaluate F at x, call the optimiser, while it asks.
Outcome optimise(const Functions& fun, const std::vector<int>& types, Vector x, const Vector& xl, const Vector& xu,
             double acc, int limit = 200, int gradientMode = 1) {
    // F holds one value per function type, and the scales are all 1; iterations carries the limit
    // in and the number of iterations done out.
    const int n = static_cast<int>(x.size()), m = static_cast<int>(types.size());
    Vector F(m), w(krt::sqpDoubleWorkLength(m, n)), scales(n, 1.0);
    std::vector<int> iw(krt::sqpIntWorkLength(m, n));
    int mode = 0, iterations = limit, print = 1;
    const double step = 0.0;
    Outcome run;
    // Reset so that a code left by an earlier run in the same test cannot be read as this run's.
    korvaneGetThreadData()->optimiserErrorCode = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        // F is evaluated at the current x before every call, the first one included; RPMMOS then
        // moves x and sets mode to ask for the next values.
        fun(x.data(), F.data());
        ++run.evaluations;
        run.result = krt::RPMMOS(x.data(), &n, F.data(), &m, types.data(), &acc, &iterations, &step, scales.data(),
                                 xl.data(), xu.data(), &gradientMode, &print, &mode, w.data(), iw.data());
        run.modes.push_back(mode);
        // Modes 1 to 3 ask for another evaluation; any other value, kSqpFinished among them, ends
        // the loop, and the guard stops it after 100000 calls.
        if (mode < 1 || mode > 3) break;
    }
    run.x = x;
    run.iterations = iterations;
    return run;
}

struct Reference {
    int n = 0;
    Vector x0, xl, xu, solution;
    double objective = 0.0;
};

struct NnlsReference {
    int m = 0, n = 0;
    Vector a, b, x;  // a row by row
    double rnorm = 0.0;
};

void readReferences(std::map<std::string, Reference>& problems, std::map<std::string, NnlsReference>& nnls) {
    // Each line is either "problem name n x0 xl xu solution objective" or "nnls name m n a b x
    // rnorm", with one value per entry and m*n values for a; other kinds are skipped, and a
    // missing file leaves both maps empty so the size checks fail.
    std::ifstream in(std::string(KRT_TEST_SOURCE_DIR) + "/runtime/solvers/data/sqp_references.txt");
    std::string line;
    // Reads count whitespace-separated doubles from the rest of the line.
    auto read = [](std::istream& s, int count) {
        Vector v(count);
        for (double& e : v) s >> e;
        return v;
    };
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string kind, name;
        s >> kind >> name;
        if (kind == "problem") {
            Reference r;
            s >> r.n;
            r.x0 = read(s, r.n);
            r.xl = read(s, r.n);
            r.xu = read(s, r.n);
            r.solution = read(s, r.n);
            s >> r.objective;
            problems[name] = r;
        } else if (kind == "nnls") {
            NnlsReference r;
            s >> r.m >> r.n;
            r.a = read(s, r.m * r.n);
            r.b = read(s, r.m);
            r.x = read(s, r.n);
            s >> r.rnorm;
            nnls[name] = r;
        }
    }
}

// The problems of the reference script, in the optimiser's form.
struct Problem {
    std::vector<int> types;
    Functions fun;
};

// Type 0 marks an objective, 1 an inequality and 2 an equality; each constraint is written as 1 +
// g(x), so an equality holds at F = 1 and an inequality at F <= 1, e.g. 3 - x <= 1 means x >= 2.
std::map<std::string, Problem> problemFunctions() {
    std::map<std::string, Problem> p;
    p["quadratic_eq"] = {{0, 2}, [](const double* x, double* F) {
                             F[0] = (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2) + (x[2] - 3) * (x[2] - 3);
                             F[1] = 1.0 + (x[0] + x[1] + x[2] - 3.0);
                         }};
    p["rosenbrock_eq"] = {{2, 0}, [](const double* x, double* F) {  // constraint first: any order
                              F[0] = 1.0 + (x[0] * x[0] + x[1] * x[1] - 1.5);
                              F[1] = 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
                          }};
    p["active_bounds"] = {{0}, [](const double* x, double* F) {
                              F[0] = std::pow(x[0] - 2.0, 2) + std::pow(x[1] + 1.0, 2) + x[0] * x[1];
                          }};
    p["initial_value_form"] = {{2, 0}, [](const double* t, double* F) {
                                   // p = (4t + 4) / 2 = 2t + 2 maps the optimised t to p; the
                                   // constraint asks p1 p2 / 2 = 1.
                                   const double p1 = (4.0 * t[0] + 4.0) / 2.0, p2 = (4.0 * t[1] + 4.0) / 2.0;
                                   F[0] = 1.0 + (p1 * p2 / 2.0 - 1.0);
                                   F[1] = std::pow(p1 - 1.0, 2) + std::pow(p2 / 3.0 - 1.0, 2);
                               }};
    p["weighted_inequality"] = {{0, 1, 1}, [](const double* x, double* F) {
                                    F[0] = 4.0 * std::pow(x[0] - 2.0, 2) + 0.5 * std::pow(x[1] - 3.0, 2);
                                    F[1] = (x[0] + x[1]) / 2.0;
                                    F[2] = x[0] - x[1];
                                }};
    return p;
}

TEST_F(SqpTest, ConstrainedProblemsReachTheReferenceOptima) {
    std::map<std::string, Reference> refs;
    std::map<std::string, NnlsReference> nnls;
    readReferences(refs, nnls);
    const auto problems = problemFunctions();
    ASSERT_EQ(refs.size(), problems.size());
    for (const auto& [name, problem] : problems) {
        SCOPED_TRACE(name);
        const Reference& ref = refs.at(name);
        // Each problem is solved with gradient modes 1 and 2 from the reference start; x must come
        // within 2e-5 of the reference and each objective within 1e-6 relative to it.
        for (int gradientMode : {1, 2}) {
            SCOPED_TRACE(gradientMode);
            const Outcome run = optimise(problem.fun, problem.types, ref.x0, ref.xl, ref.xu, 1e-10, 200, gradientMode);
            // amatErrorFunction's text is shown when the result is not 0.
            EXPECT_EQ(run.result, 0) << amatErrorFunction();
            EXPECT_EQ(run.modes.back(), krt::kSqpFinished);
            EXPECT_EQ(data_->optimiserErrorCode, 0);
            for (int i = 0; i < ref.n; ++i) EXPECT_NEAR(run.x[i], ref.solution[i], 2e-5) << i;
            Vector F(problem.types.size());
            problem.fun(run.x.data(), F.data());
            for (std::size_t j = 0; j < F.size(); ++j) {
                if (problem.types[j] == 0) {
                    EXPECT_NEAR(F[j], ref.objective, 1e-6 * (1.0 + ref.objective));
                }
            }
            EXPECT_GT(run.iterations, 0);
        }
    }
}

TEST_F(SqpTest, NnlsMatchesTheReference) {
    std::map<std::string, Reference> refs;
    std::map<std::string, NnlsReference> nnls;
    readReferences(refs, nnls);
    ASSERT_EQ(nnls.size(), 3u);
    for (const auto& [name, r] : nnls) {
        SCOPED_TRACE(name);
        Vector a(r.m * r.n), b = r.b, x(r.n), w(r.n), zz(r.m);
        std::vector<int> index(r.n);
        // The reference stores a row by row; RPNNLS takes it column-major with leading dimension
        // m.
        for (int i = 0; i < r.m; ++i)
            for (int j = 0; j < r.n; ++j) a[i + j * r.m] = r.a[i * r.n + j];
        double rnorm = -1.0;
        // Arguments: a, leading dimension, m, n, b, x, rnorm and the work arrays w, zz and index;
        // 0 means solved.
        ASSERT_EQ(krt::RPNNLS(a.data(), r.m, r.m, r.n, b.data(), x.data(), &rnorm, w.data(), zz.data(), index.data()), 0);
        for (int j = 0; j < r.n; ++j) EXPECT_NEAR(x[j], r.x[j], 1e-12) << j;
        EXPECT_NEAR(rnorm, r.rnorm, 1e-12);
    }
    double rnorm = 0.0, one = 1.0, x = 0.0, w = 0.0, zz = 0.0;
    int index = 0;
    // m = 0 and then n = 0 are each rejected with kSqpNnlsDimension.
    EXPECT_EQ(krt::RPNNLS(&one, 1, 0, 1, &one, &x, &rnorm, &w, &zz, &index), krt::kSqpNnlsDimension);
    EXPECT_EQ(krt::RPNNLS(&one, 1, 1, 0, &one, &x, &rnorm, &w, &zz, &index), krt::kSqpNnlsDimension);
}

// L D L' + u u' - v v' against the product of the updated factors.
TEST_F(SqpTest, LdlUpdateMatchesADenseRecomputation) {
    for (int n : {1, 2, 5, 8}) {
        SCOPED_TRACE(n);
        // lda = n + 1 leaves one extra row per column, so the update must honour a leading
        // dimension larger than n.
        const int lda = n + 1;
        solvertest::Matrix ld = solvertest::randomMatrix(lda, n, 7 + n);
        // Packed factors: the strictly lower part holds L with an implied unit diagonal, the
        // diagonal holds D = 1, 2, ..., and the upper part is cleared.
        for (int j = 0; j < n; ++j) {
            ld[j + j * lda] = 1.0 + j;  // D
            for (int i = 0; i < j; ++i) ld[i + j * lda] = 0.0;
        }
        auto dense = [&](const solvertest::Matrix& f) {
            solvertest::Matrix b(n * n, 0.0);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    for (int k = 0; k <= std::min(i, j); ++k) {
                        // L has ones on its diagonal, so the stored diagonal, which is D, is never
                        // read as lik or ljk.
                        const double lik = i == k ? 1.0 : f[i + k * lda], ljk = j == k ? 1.0 : f[j + k * lda];
                        // Sums L(i,k) D(k) L(j,k) over k <= min(i, j), the only terms where both L
                        // factors can be nonzero.
                        b[i + j * n] += lik * f[k + k * lda] * ljk;
                    }
            return b;
        };
        solvertest::Matrix u = solvertest::randomMatrix(n, 1, 100 + n), v = solvertest::randomMatrix(n, 1, 200 + n);
        for (double& e : v) e *= 0.3;  // keep the result positive definite
        solvertest::Matrix expected = dense(ld);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) expected[i + j * n] += u[i] * u[j] - v[i] * v[j];
        krt::ldlUpdate(n, lda, ld.data(), u.data(), v.data());
        const solvertest::Matrix got = dense(ld);
        for (int i = 0; i < n * n; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12 * (1.0 + std::fabs(expected[i])));
        // Every D entry must stay positive after the update.
        for (int j = 0; j < n; ++j) EXPECT_GT(ld[j + j * lda], 0.0);
    }
}

TEST_F(SqpTest, ForwardDifferencesPrecedeTheFirstLineSearchPoint) {
    const auto fun = [](const double* x, double* F) { F[0] = (x[0] - 1) * (x[0] - 1) + 2 * (x[1] + 1) * (x[1] + 1); };
    const Outcome run = optimise(fun, {0}, {0.0, 0.0}, {-1e20, -1e20}, {1e20, 1e20}, 1e-10);
    ASSERT_GE(run.modes.size(), 3u);
    // With two unknowns, one difference evaluation per unknown comes first, then the first point
    // of the new iteration.
    EXPECT_EQ(run.modes[0], krt::kSqpDifference);
    EXPECT_EQ(run.modes[1], krt::kSqpDifference);
    EXPECT_EQ(run.modes[2], krt::kSqpNewIteration);
    EXPECT_EQ(run.result, 0);
    EXPECT_NEAR(run.x[0], 1.0, 1e-5);
    EXPECT_NEAR(run.x[1], -1.0, 1e-5);
}

TEST_F(SqpTest, TheLineSearchAcceptsItsSixthPoint) {
    // Smooth near 0, a plateau of 1e6 beyond |x| = 1e-5: the first step (2)
    // and the next four (each a tenth of the one before) raise the merit; the
    // sixth point is taken without a test.
    const auto cliff = [](const double* x, double* F) {
        F[0] = (x[0] - 1.0) * (x[0] - 1.0) + (std::fabs(x[0]) > 1e-5 ? 1e6 : 0.0);
    };
    // Limit of 3 iterations with one unknown, so each gradient takes a single difference
    // evaluation.
    const Outcome run = optimise(cliff, {0}, {0.0}, {-1e20}, {1e20}, 1e-10, 3);
    // The evaluation after kSqpNewIteration is the first point of the search and the five line
    // steps are the next five; the difference that follows begins the gradient at the sixth point.
    // The four tenths after 2 reach 2e-4, still beyond 1e-5, so each of them raises the merit.
    const std::vector<int> expected = {krt::kSqpDifference, krt::kSqpNewIteration, krt::kSqpLineStep,
                                       krt::kSqpLineStep,   krt::kSqpLineStep,     krt::kSqpLineStep,
                                       krt::kSqpLineStep,   krt::kSqpDifference};
    ASSERT_GE(run.modes.size(), expected.size());
    EXPECT_EQ(std::vector<int>(run.modes.begin(), run.modes.begin() + expected.size()), expected);
}

TEST_F(SqpTest, SeveralObjectivesUseTheSmoothedMaximum) {
    // Two objectives 0 and 0: f = ln(2)/20; seen through the step of the first
    // difference (the base value is f).
    const auto flat = [](const double*, double* F) { F[0] = F[1] = 0.0; };
    Outcome run = optimise(flat, {0, 0}, {0.0}, {-1e20}, {1e20}, 1e-10, 200);
    EXPECT_EQ(run.result, 0);
    EXPECT_NEAR(data_->sqp.objective, std::log(2.0) / 20.0, 1e-15);
    // min max(x, -x) + small: the smoothed maximum has its minimum at 0.
    const auto vee = [](const double* x, double* F) {
        F[0] = x[0];
        F[1] = -x[0];
    };
    // The objectives x and -x give max(x, -x) = |x|, so from 0.7 the run must end within 1e-4 of
    // 0.
    run = optimise(vee, {0, 0}, {0.7}, {-1e20}, {1e20}, 1e-10, 200);
    EXPECT_EQ(run.result, 0) << amatErrorFunction();
    EXPECT_NEAR(run.x[0], 0.0, 1e-4);
}

TEST_F(SqpTest, FailureCodesAndTheirMessages) {
    const auto quad = [](const double* x, double* F) {
        F[0] = x[0] * x[0];
        // F[1] is x written as 1 + x - 1; the cases below differ only in the types and the
        // starting mode.
        F[1] = 1.0 + x[0] - 1.0;
    };
    struct Case {
        const char* what;
        std::vector<int> types;
        int startMode;
        int limit;
        int code;
        const char* text;
    } cases[] = {
        {"no objective", {2, 1}, 0, 200, krt::kSqpNoObjective, "At least one function has to be minimized"},
        {"mode 5", {0, 2}, 5, 200, krt::kSqpBadMode, "Invalide value for MODE"},
        {"mode -1", {0, 2}, -1, 200, krt::kSqpBadMode, "Invalide value for MODE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = 1, m = 2, gm = 1, print = 1;
        Vector x{3.0}, F(2), w(krt::sqpDoubleWorkLength(m, n)), xl{-1e20}, xu{1e20}, scales{1.0};
        std::vector<int> iw(krt::sqpIntWorkLength(m, n));
        int mode = c.startMode, it = c.limit;
        const double acc = 1e-8, step = 0.0;
        data_->optimiserErrorCode = 0;
        quad(x.data(), F.data());
        // A single call is enough, because each of these inputs is refused at once: result 1, mode
        // kSqpFinished and the code in the thread data.
        EXPECT_EQ(krt::RPMMOS(x.data(), &n, F.data(), &m, c.types.data(), &acc, &it, &step, scales.data(), xl.data(),
                              xu.data(), &gm, &print, &mode, w.data(), iw.data()),
                  1);
        EXPECT_EQ(mode, krt::kSqpFinished);
        EXPECT_EQ(data_->optimiserErrorCode, c.code);
        // The message is a newline, RPERRT ERROR, the code, a colon and the text, then a newline.
        EXPECT_EQ(std::string(amatErrorFunction()), "\nRPERRT ERROR " + std::to_string(c.code) + ": " + c.text + "\n");
    }
    // Iteration limit: Rosenbrock's function needs more than two iterations.
    const auto rosen = [](const double* x, double* F) {
        F[0] = 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
    };
    // A limit of 2 iterations from (-1.2, 1) ends with result 1 and the iteration-limit code, 8 in
    // the message.
    const Outcome run = optimise(rosen, {0}, {-1.2, 1.0}, {-1e20, -1e20}, {1e20, 1e20}, 1e-10, 2);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(data_->optimiserErrorCode, krt::kSqpIterationLimit);
    EXPECT_NE(std::string(amatErrorFunction()).find("RPERRT ERROR 8: Iteration count exceeded"), std::string::npos);
}

TEST_F(SqpTest, ShortWorkArrayReportsTheRequiredLength) {
    const int m = 2, meq = 1, n = 3, la = 2;
    const long need = krt::sqpSubWorkLength(m, meq, n);
    // For m = 2, meq = 1, n = 3 this is 169.
    EXPECT_EQ(need, n + 16 + m + 20 + 1 + 10 * 5 + 2 * 9 + 5 * 11 + 4);  // K = 4, R = 10, E = 9
    Vector x(n, 0.0), xl(n, -1.0), xu(n, 1.0), c(m, 0.0), g(n + 1, 0.0), a(la * (n + 1), 0.0), w(need);
    std::vector<int> jw(20);
    int iterations = 10, mode = 0;
    // One double short: RPSLS1 returns 1, puts the needed length 169 into mode and sets
    // kSqpWorkTooSmall.
    EXPECT_EQ(krt::RPSLS1(m, meq, la, n, x.data(), xl.data(), xu.data(), 0.0, c.data(), g.data(), a.data(), 1e-8,
                          &iterations, &mode, w.data(), need - 1, jw.data()),
              1);
    EXPECT_EQ(mode, need);
    EXPECT_EQ(data_->optimiserErrorCode, krt::kSqpWorkTooSmall);
    EXPECT_NE(std::string(amatErrorFunction()).find("Working space W is too small"), std::string::npos);
}

TEST_F(SqpTest, CallersWorkArraysHoldTheOptimisersLayout) {
    // The caller's double work holds bounds, constraints, gradient, Jacobian
    // and RPSLS1's array for every mix of functions.
    for (int n = 1; n <= 12; ++n)
        for (int M = 1; M <= 12; ++M)
            for (int m = 0; m < M; ++m)
                for (int meq = 0; meq <= m; ++meq) {
                    // Every split of M functions into m constraints, meq of them equalities, with
                    // at least one objective since m < M; la = max(m, 1) gives the Jacobian at
                    // least one row.
                    const long la = std::max(m, 1);
                    // The terms in order: 2n bounds, la constraint values, n + 1 gradient entries,
                    // the la x (n + 1) Jacobian and RPSLS1's share.
                    EXPECT_LE(2L * n + la + (n + 1) + la * (n + 1) + krt::sqpSubWorkLength(m, meq, n),
                              krt::sqpDoubleWorkLength(M, n));
                    // Integer work must hold M entries plus m + 2(n + 1) - meq.
                    EXPECT_LE(M + (m + 2L * (n + 1) - meq), krt::sqpIntWorkLength(M, n));
                }
}

TEST_F(SqpTest, FailuresOfTheSubproblemsAndTheUpdate) {
    struct Case {
        const char* what;
        Functions fun;
        std::vector<int> types;
        Vector x0, xl, xu;
        int code;
        const char* text;
    } cases[] = {
        // Two equalities in x1 alone, both satisfied at the start: the
        // eliminated system has an exactly zero diagonal, with and without
        // the relaxation variable.
        {"redundant equalities",
         [](const double* x, double* F) {
             F[0] = x[0] * x[0] + x[1] * x[1];
             // Both equalities read x1 = 1 and hold at the start x1 = 1; the second is the first
             // scaled by 2.
             F[1] = 1.0 + (x[0] - 1.0);
             F[2] = 1.0 + 2.0 * (x[0] - 1.0);
         },
         {0, 2, 2}, {1.0, 0.0}, {-1e20, -1e20}, {1e20, 1e20}, krt::kSqpSingularEqualities,
         "RPERRT ERROR 14: The matrix AE is singular"},
        // x = 1 and x = 2 at once.
        {"contradicting equalities",
         [](const double* x, double* F) {
             F[0] = x[0] * x[0];
             F[1] = 1.0 + (x[0] - 1.0);
             // The equality F = 1 asks x = 1 on one line and x = 2 on the other.
             F[2] = 1.0 + (x[0] - 2.0);
         },
         {0, 2, 2}, {0.0}, {-1e20}, {1e20}, krt::kSqpIncompatible,
         "RPERRT ERROR 16: The inequality constraints are incompatible"},
        // Bounds that leave no room (lower above upper).
        {"empty box", [](const double* x, double* F) { F[0] = x[0] * x[0]; }, {0}, {0.5}, {1.0}, {0.0},
         krt::kSqpIncompatible, "RPERRT ERROR 16"},
        // x >= 2 within [0, 1]: the relaxed steps end at the bound, where only
        // the zero step is left and the update finds no curvature.
        {"constraint outside the bounds",
         [](const double* x, double* F) {
             F[0] = x[0] * x[0];
             // 3 - x <= 1 means x >= 2, but the upper bound is 1.
             F[1] = 3.0 - x[0];
         },
         {0, 1}, {0.5}, {0.0}, {1.0}, krt::kSqpZeroCurvature, "RPERRT ERROR 11: Division by zero in LDL update."},
        // A constraint that no x satisfies keeps the relaxed steps going.
        {"unsatisfiable constraint",
         [](const double* x, double* F) {
             F[0] = x[0] * x[0];
             // F[1] is 3 at every x, never the required 1, so no point satisfies it and the run
             // goes on to the 200-iteration limit.
             F[1] = 3.0;
         },
         {0, 2}, {0.0}, {-1e20}, {1e20}, krt::kSqpIterationLimit, "RPERRT ERROR 8: Iteration count exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Accuracy 1e-8 and the default limit of 200; each case must end finished, with result 1
        // and its own code.
        const Outcome run = optimise(c.fun, c.types, c.x0, c.xl, c.xu, 1e-8);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.modes.back(), krt::kSqpFinished);
        EXPECT_EQ(data_->optimiserErrorCode, c.code);
        EXPECT_NE(std::string(amatErrorFunction()).find(c.text), std::string::npos) << amatErrorFunction();
    }
}

TEST_F(SqpTest, LeastDistanceProblems) {
    // min |x| subject to x1 + x2 >= 2: x = (1, 1), multiplier 1.
    const double g[] = {1.0, 1.0}, h[] = {2.0};
    // Scratch arrays sized from n and m: e holds (n+1)*m, f and zz hold n+1, w and index hold m;
    // the second problem follows the same rule.
    double x[2], xnorm = 0.0, lambda[1], e[3], f[3], zz[3], w[1];
    int index[1];
    // g is passed with leading dimension 1, one constraint and two unknowns; 0 means solved.
    ASSERT_EQ(krt::RPLDPI(g, 1, 1, 2, h, x, &xnorm, lambda, e, f, zz, w, index), 0);
    EXPECT_NEAR(x[0], 1.0, 1e-14);
    EXPECT_NEAR(x[1], 1.0, 1e-14);
    EXPECT_NEAR(lambda[0], 1.0, 1e-14);
    EXPECT_NEAR(xnorm, std::sqrt(2.0), 1e-14);
    // x >= 1 and -x >= 0 cannot both hold.
    const double g2[] = {1.0, -1.0}, h2[] = {1.0, 0.0};
    double x2[1], l2[2], e2[4], f2[2], zz2[2], w2[2];
    int index2[2];
    // x >= 1 and x <= 0 leave no x, so RPLDPI returns kSqpIncompatible.
    EXPECT_EQ(krt::RPLDPI(g2, 2, 2, 1, h2, x2, &xnorm, l2, e2, f2, zz2, w2, index2), krt::kSqpIncompatible);
}

}  // namespace
