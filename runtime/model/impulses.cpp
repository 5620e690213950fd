// Dirac, positive and symmetric impulses.
#include "runtime/model/impulses.hpp"

#include <cmath>
#include <cstring>

#include "runtime/base/clocale.hpp"
#include "runtime/base/lapack.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/dsblock.hpp"

namespace krt {
namespace {

// Impulse functions return their contribution scaled by this unit; the
// handler divides the derivative change by it.
constexpr double kUnit = 0.001;
// Convergence of the sub-step integrations (sum of state changes).
constexpr double kTolerance = 0.001;
// The sub-step count doubles until it exceeds this.
constexpr int kMaxSubSteps = 32;

// Impulse states of an evaluation (condv).
enum ImpulseKind {
    // cond holds one of these per impulse for the current evaluation; previous keeps the last kind
    // recorded, Dirac edges by diracUpdateState and the other kinds by unitImpulse.
    kInactive = 0,
    kPositive = 1,
    kSymmetric = 2,
    kDiracLeaving = 3,
    kDiracEntering = 4,
};

// Impulse state of the calling thread's data.
ImpulseState& state() { return korvaneGetThreadData()->impulses; }

// The arrays carved from the model's workspaces, laid out for the capacity
// n and the state count m of the first registration.
struct Workspace {
    int n = 0, m = 0;
    double *v1, *v2, *v1c, *v2c, *lambda, *f0, *dF, *x0, *xPrev, *M, *N1, *N2, *N1M, *N2M;
    int *cond, *previous, *symmetric, *pivots;
};

// Layout of the doubles: five n-vectors, four m-vectors, M (m x n), N1 and N2 (n x m each), N1M
// and N2M (n x n). For n = 2, m = 3 that is 10+12+18+8 = 48 doubles; condv holds 4n ints.
Workspace view(ImpulseState& s) {
    Workspace w{};
    const int n = s.capacity, m = s.stateCount;
    w.n = n;
    w.m = m;
    double* d = s.doubles;
    w.v1 = d;
    w.v2 = d + n;
    w.v1c = d + 2 * n;
    w.v2c = d + 3 * n;
    w.lambda = d + 4 * n;
    w.f0 = d + 5 * n;
    w.dF = w.f0 + m;
    w.x0 = w.f0 + 2 * m;
    w.xPrev = w.f0 + 3 * m;
    w.M = w.f0 + 4 * m;
    w.N1 = w.M + m * n;
    w.N2 = w.N1 + n * m;
    w.N1M = w.N2 + n * m;
    w.N2M = w.N1M + n * n;
    w.cond = s.condv;
    w.previous = s.condv + n;
    w.symmetric = s.condv + 2 * n;
    w.pivots = s.condv + 3 * n;
    return w;
}

// ---------------------------------------------------------------- messages

void trace(const char* text) {
    if (state().traceOn) KorvaneMessageKorvane(text);
}

template <class... Args>
void tracef(const char* format, Args... args) {
    if (!state().traceOn) return;
    char text[300];
    snprintfC(text, sizeof text, format, args...);
    KorvaneMessageKorvane(text);
}

void traceInt(const char* label, int value) {
    if (state().traceOn) krt::KorvaneMessageInt(label, value);
}
void traceReal(const char* label, double value) {
    if (state().traceOn) krt::KorvaneMessageReal(label, value);
}
void traceVector(const char* label, const double* values, int count) {
    if (state().traceOn) krt::KorvaneMessageVector(label, values, count);
}

// A violated precondition: both texts are reported and the current request
// fails through its normal failure path.
void preconditionFailed(const char* assertion, const char* what) {
    // The failed flag makes handleImpulses return at once and is what impulseRequestEnd reports.
    KorvaneMessageKorvane(assertion);
    krt::KorvaneMessageError(what);
    state().failed = 1;
}

bool preconditionsHold(const ImpulseState& s, int impulseNr) {
    if (impulseNr < 0 || impulseNr >= s.impulseCount) {
        preconditionFailed("Assertion failed: impulseNr>=0 && impulseNr<Vantrel_totalImpulses", "Legal impulseNr");
        return false;
    }
    if (!s.condv) {
        preconditionFailed("Assertion failed: condv!=0", "Initialized Impulses");
        return false;
    }
    return true;
}

int diracEdge(int entering) { return entering ? kDiracEntering : kDiracLeaving; }

// ---------------------------------------------------------------- handler

// The vectors of the request the handler runs in.
struct Evaluation {
    double* time;
    double* x;
    double* xd;
    double* u;
    int* result;
    double* F = nullptr;

    // Each call re-evaluates the derivatives, and F is refreshed to point at the result.
    void evaluate() { F = krt::evaluateDerivativesInF(time, x, xd, u, result); }
};

// Once an edge is stored in previous, DiracImpulse returns 0 for it; fraction is reset so
// HeaviSide and DiracIntegral start the next jump from 0.
void diracUpdateState(Workspace& w, int n) {
    trace("Called DiracUpdateState");
    for (int i = 0; i < n; ++i) {
        if (w.cond[i] == kDiracLeaving || w.cond[i] == kDiracEntering) {
            tracef("Updating Dirac %d to %d", i, w.cond[i]);
            w.previous[i] = w.cond[i];
        }
    }
    state().fraction = 0.0;
}

// Columns of M: the derivative change per unit of each active impulse.
void impulseMatrixM(Evaluation& e, Workspace& w, int n, double weight, bool accumulate) {
    ImpulseState& s = state();
    int column = 0;
    for (int i = 0; i < n; ++i) {
        if (w.cond[i] == kInactive) continue;
        s.currentImpulse = i;
        s.impulseSeen = 0;
        e.evaluate();
        if (s.impulseSeen == 1 && column < w.n && e.F) {
            double* m = w.M + static_cast<std::ptrdiff_t>(column) * w.m;
            for (int j = 0; j < w.m; ++j) {
                const double value = weight / kUnit * (e.F[j] - w.f0[j]);
                m[j] = accumulate ? m[j] + value : value;
                tracef("M[%d,%d]=%g", j, column, m[j]);
            }
            ++column;
        }
    }
    // -1 matches no impulse, so later evaluations get no unit contribution.
    s.currentImpulse = -1;
}

// Rows of N1 (and N2): the change of v1 (v2) of each compacted impulse per
// unit change of each state, by forward differences.
void impulseMatrixN(Evaluation& e, Workspace& w, int n, int J, bool withN2) {
    // Forward differences: each state is raised by kUnit, evaluated and restored; v1c and v2c hold
    // the unperturbed values. computingN stops unitImpulse and InitI2 from changing cond
    // meanwhile.
    ImpulseState& s = state();
    s.computingN = 1;
    for (int j = 0; j < w.m; ++j) {
        const double saved = e.x[j];
        e.x[j] = saved + kUnit;
        e.evaluate();
        e.x[j] = saved;
        int c = 0;
        for (int i = 0; i < n && c < J; ++i) {
            if (w.cond[i] != kPositive && w.cond[i] != kSymmetric) continue;
            // N1 and N2 are J x m and stored by columns.
            double& n1 = w.N1[c + static_cast<std::ptrdiff_t>(j) * J];
            n1 = (w.v1[i] - w.v1c[c]) / kUnit;
            tracef("N1[%d,%d]=%g", c, j, n1);
            if (withN2) {
                double& n2 = w.N2[c + static_cast<std::ptrdiff_t>(j) * J];
                n2 = (w.v2[i] - w.v2c[c]) / kUnit;
                tracef("N2[%d,%d]=%g", c, j, n2);
            }
            ++c;
        }
    }
    s.computingN = 0;
}

// N1M = N1*M and N2M = N2*M (J x J): how each impulse's v1 and v2 respond to one unit of each
// impulse.
void impulseMatrixN1M(Workspace& w, int J) {
    for (int i = 0; i < J; ++i) {
        for (int k = 0; k < J; ++k) {
            double a = 0.0, b = 0.0;
            for (int j = 0; j < w.m; ++j) {
                const double mjk = w.M[j + static_cast<std::ptrdiff_t>(k) * w.m];
                a += w.N1[i + static_cast<std::ptrdiff_t>(j) * J] * mjk;
                b += w.N2[i + static_cast<std::ptrdiff_t>(j) * J] * mjk;
            }
            w.N1M[i + k * J] = a;
            w.N2M[i + k * J] = b;
            tracef("N1M[%d,%d]=%g", i, k, a);
            tracef("N1M[%d,%d]=%g", i, k, b);
        }
    }
}

// Solves A y = b in place (A is J x J, factorised in place); 0 on success.
int impulseSolve(double* b, double* A, int J, int* pivots) {
    int info = 0;
    dgetrf_(&J, &J, A, &J, pivots, &info);
    if (info != 0) return info;
    const int one = 1;
    dgetrs_("N", &J, &one, A, &J, pivots, b, &J, &info, 1);
    return info;
}

void reportSolveFailure(int status) {
    char text[100];
    snprintfC(text, sizeof text, " Error solving Impulse-System! %d", status);
    krt::KorvaneMessageError(text);
}

// x := x + scale * (column c of M).
void addColumn(Workspace& w, double* x, int c, double scale) {
    const double* m = w.M + static_cast<std::ptrdiff_t>(c) * w.m;
    for (int j = 0; j < w.m; ++j) x[j] += scale * m[j];
}

// Integrates the Dirac impulses of an event over sub-steps of the jump and
// extrapolates the two finest results.
void integrateDiracs(Evaluation& e, Workspace& w) {
    ImpulseState& s = state();
    double* x = e.x;
    const int m = w.m;
    for (int j = 0; j < m; ++j) {
        w.x0[j] = x[j];
        w.f0[j] = e.F[j];
    }
    s.diracContribution = 1;
    e.evaluate();
    s.diracContribution = 0;
    for (int j = 0; j < m; ++j) {
        w.dF[j] = e.F[j] - w.f0[j];
        w.xPrev[j] = x[j] + w.dF[j] / kUnit;
    }
    int K = 2;
    for (;; K *= 2) {
        for (int k = 0; k < K; ++k) {
            s.fraction = static_cast<double>(k) / K;
            if (k == 0) {
                // The first sub-step reuses dF from the start point instead of evaluating again.
                for (int j = 0; j < m; ++j) x[j] = w.x0[j] + w.dF[j] / (K * kUnit);
                continue;
            }
            e.evaluate();
            for (int j = 0; j < m; ++j) w.f0[j] = e.F[j];
            s.diracContribution = 1;
            e.evaluate();
            s.diracContribution = 0;
            for (int j = 0; j < m; ++j) x[j] += (e.F[j] - w.f0[j]) / (K * kUnit);
        }
        double error = 0.0;
        for (int j = 0; j < m; ++j) error += std::fabs(x[j] - w.xPrev[j]);
        if (error < kTolerance || K > kMaxSubSteps) break;
        for (int j = 0; j < m; ++j) w.xPrev[j] = x[j];
    }
    // Extrapolation from the two finest results: 2*x(K) - x(K/2).
    for (int j = 0; j < m; ++j) x[j] = 2 * x[j] - w.xPrev[j];
    tracef("Handled dirac impulses by %d steps", K);
}

// Only symmetric impulses: one linear solve, refined over sub-steps. False
// when a solve failed (the states are then those before the impulses).
bool symmetricImpulses(Evaluation& e, Workspace& w, int n, int J) {
    double* x = e.x;
    const int m = w.m;
    for (int c = 0; c < J; ++c) w.lambda[c] = -w.v1c[c];
    traceVector("-v1", w.lambda, J);
    if (const int status = impulseSolve(w.lambda, w.N1M, J, w.pivots); status != 0) {
        reportSolveFailure(status);
        return false;
    }
    for (int j = 0; j < m; ++j) w.x0[j] = x[j];
    for (int c = 0; c < J; ++c) addColumn(w, x, c, w.lambda[c]);
    for (int j = 0; j < m; ++j) w.xPrev[j] = x[j];
    for (int K = 2;; K *= 2) {
        traceInt("Integrating symmetric with #steps=", K);
        for (int j = 0; j < m; ++j) x[j] = w.x0[j];
        for (int step = 0; step < K; ++step) {
            e.evaluate();
            for (int j = 0; j < m; ++j) w.f0[j] = e.F[j];
            impulseMatrixM(e, w, n, 1.0 / K, step > 0);
            // x is rebuilt from x0 with the M accumulated so far, so the next sub-step sees the
            // impulse partly applied.
            for (int j = 0; j < m; ++j) x[j] = w.x0[j];
            for (int c = 0; c < J; ++c) addColumn(w, x, c, w.lambda[c]);
        }
        e.evaluate();
        double residual = 0.0;
        for (int i = 0, c = 0; i < n && c < J; ++i) {
            if (w.cond[i] != kSymmetric) continue;
            w.v1c[c++] = w.v1[i];
            residual += std::fabs(w.v1[i]);
        }
        traceReal("Residual:", residual);
        double error = residual;
        for (int j = 0; j < m; ++j) error += std::fabs(w.xPrev[j] - x[j]);
        for (int j = 0; j < m; ++j) w.xPrev[j] = x[j];
        traceVector("X+", x, m);
        traceReal("Error:", error);
        if (error < kTolerance || K > kMaxSubSteps) return true;
        impulseMatrixN(e, w, n, J, false);
        impulseMatrixN1M(w, J);
        if (const int status = impulseSolve(w.v1c, w.N1M, J, w.pivots); status != 0) {
            reportSolveFailure(status);
            for (int j = 0; j < m; ++j) x[j] = w.x0[j];
            return false;
        }
        for (int c = 0; c < J; ++c) w.lambda[c] -= w.v1c[c];
    }
}

// At least one positive impulse: sweeps of one-impulse corrections, then a
// joint solve when they keep changing. True when the states changed.
bool positiveImpulses(Workspace& w, double* x, int J) {
    const int m = w.m;
    for (int j = 0; j < m; ++j) w.x0[j] = x[j];
    bool changedAll = true;
    for (int p = 0; p < 2 * J; ++p) {
        bool changed = false;
        for (int c = 0; c < J; ++c) w.lambda[c] = 0.0;
        for (int q = 0; q < J; ++q) {
            const int c = p % 2 == 0 ? q : J - 1 - q;
            const double diagonal = w.N1M[c + c * J];
            if (diagonal == 0.0) {  // v1 of this impulse does not react to it
                reportSolveFailure(c + 1);
                for (int j = 0; j < m; ++j) x[j] = w.x0[j];
                return false;
            }
            double l = -(w.v1c[c] - w.v2c[c]) / diagonal;
            // A positive impulse can only push; a negative correction is dropped.
            if (!w.symmetric[c] && l < 0.0) l = 0.0;
            w.lambda[c] = l;
            if (l == 0.0) continue;
            changed = true;
            addColumn(w, x, c, l);
            for (int i = 0; i < J; ++i) {
                w.v1c[i] += l * w.N1M[i + c * J];
                w.v2c[i] += l * w.N2M[i + c * J];
            }
        }
        if (!changed) {
            changedAll = false;
            break;
        }
    }
    if (!changedAll) return true;
    for (int c = 0; c < J; ++c) w.lambda[c] = w.v2c[c] - w.v1c[c];
    traceVector("v2-v1", w.lambda, J);
    if (const int status = impulseSolve(w.lambda, w.N1M, J, w.pivots); status != 0) {
        reportSolveFailure(status);
        for (int j = 0; j < m; ++j) x[j] = w.x0[j];
        return false;
    }
    traceVector("Lambda", w.lambda, J);
    traceVector("X___", x, m);
    for (int c = 0; c < J; ++c) {
        // Negative joint results of positive impulses are skipped; symmetric impulses take any
        // sign.
        if (w.symmetric[c] || w.lambda[c] > 0.0)
            addColumn(w, x, c, w.lambda[c]);
        else
            trace("Negative Impulses ignored!");
    }
    return true;
}

}  // namespace

// Enables the impulse functions and clears the failure flag; it pairs with impulseRequestEnd,
// which disables them and returns and clears the flag.
void impulseRequestBegin() {
    ImpulseState& s = state();
    s.evaluation = 1;
    s.failed = 0;
}

bool impulseRequestEnd() {
    ImpulseState& s = state();
    s.evaluation = 0;
    const bool failed = s.failed != 0;
    s.failed = 0;
    return failed;
}

// Dirac impulses with a nonzero size are integrated, then their edges recorded; positive and
// symmetric impulses are compacted into J slots, M, N and N1M are built, and the positive path is
// taken if any impulse is positive, else the symmetric one. x changes in place.
void handleImpulses(double* time, double* x, double* xd, double* u, int* result, int atStart) {
    ImpulseState& s = state();
    if (!s.doubles || !s.condv || s.failed) return;
    Workspace w = view(s);
    const int n = s.impulseCount;
    Evaluation e{time, x, xd, u, result, krt::blockFVector()};
    if (!e.F) return;
    traceInt("Called Handle", atStart);

    int diracs = 0, sized = 0;
    for (int i = 0; i < n; ++i) {
        if (w.cond[i] != kDiracLeaving && w.cond[i] != kDiracEntering) continue;
        ++diracs;
        if (w.v2[i] != 0.0) ++sized;
        tracef("DiracImpulse size=%g edge=%s", w.v2[i], w.cond[i] == kDiracEntering ? "entering" : "leaving");
    }
    bool changed = false;
    // At the start, Dirac edges are recorded but not integrated.
    if (sized > 0 && !atStart) {
        integrateDiracs(e, w);
        changed = true;
    }
    if (diracs > 0) diracUpdateState(w, n);

    int J = 0;
    for (int i = 0; i < n; ++i) {
        if (w.cond[i] != kPositive && w.cond[i] != kSymmetric) continue;
        w.v1c[J] = w.v1[i];
        w.v2c[J] = w.v2[i];
        // unitImpulse stores its kind in previous, so previous tells the two kinds apart.
        w.symmetric[J] = w.previous[i] == kSymmetric ? 1 : 0;
        tracef("%sImpulse v1=%g v2=%g", w.symmetric[J] ? "Symmetric" : "Positive", w.v1[i], w.v2[i]);
        ++J;
    }
    if (J > 0) {
        for (int j = 0; j < w.m; ++j) w.f0[j] = e.F[j];
        s.computingN = 0;
        trace("<<<<<<<<<<<<<<<Starting Calculation of M>>>>>>>>>>>>>>>>>>>");
        impulseMatrixM(e, w, n, 1.0, false);
        trace("<<<<<<<<<<<<<<<Starting Calculation of N>>>>>>>>>>>>>>>>>>>");
        impulseMatrixN(e, w, n, J, true);
        impulseMatrixN1M(w, J);
        bool anyPositive = false;
        for (int c = 0; c < J; ++c) anyPositive = anyPositive || !w.symmetric[c];
        if (anyPositive)
            changed = positiveImpulses(w, x, J) || changed;
        else
            changed = symmetricImpulses(e, w, n, J) || changed;
    }
    if (changed) traceVector("Xnew", x, w.m);
}

}  // namespace krt

extern "C" {

// The first call with a positive count binds the model's arrays and the state count; later calls
// may not exceed that capacity. cond is cleared on every call unless N is being computed.
void InitI2(int count, int trace, double* Impulsev1, int* condv) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    krt::ImpulseState& s = d->impulses;
    s.traceOn = trace;
    if (count == 0) return;
    if (count < 0 || (s.doubles && count > s.capacity)) {
        char text[200];
        krt::snprintfC(text, sizeof text,
                       "The model declares %d impulses; its impulse workspace was laid out for %d.\n", count,
                       s.capacity);
        krt::KorvaneMessageError(text);
        s.failed = 1;
        return;
    }
    if (!s.doubles) {
        krt::trace("Allocating memory for impulse");
        if (!Impulsev1) {
            krt::preconditionFailed("Assertion failed: Impulsev1!=0", "Memory for Impulses");
            return;
        }
        if (!condv) {
            krt::preconditionFailed("Assertion failed: condv!=0", "Memory for Impulses");
            return;
        }
        int dims[11] = {0};
        krt::callGetDimensions(&dims[0], &dims[1], &dims[2], &dims[3], &dims[4], &dims[5], &dims[6], &dims[7], &dims[8],
                          &dims[9], &dims[10]);
        // The handler changes the block's own state vector: never more states.
        const int blockStates = d->model.lengthStates;
        // States are clamped to 0 .. the block's state count: 5 declared with 3 block states gives
        // 3.
        int states = dims[0] < 0 ? 0 : dims[0];
        if (states > blockStates) states = blockStates;
        s.stateCount = states;
        s.capacity = count;
        s.doubles = Impulsev1;
        s.condv = condv;
        // previous is cleared only when the arrays are bound, so recorded edges persist across
        // later calls.
        std::memset(condv + count, 0, static_cast<std::size_t>(count) * sizeof(int));  // previous states
    }
    ++s.initCount;
    s.impulseCount = count;
    if (s.computingN == 0) std::memset(s.condv, 0, static_cast<std::size_t>(count) * sizeof(int));
}

// Records the edge and its size; it contributes size*kUnit only during the contribution
// evaluations of integrateDiracs and returns 0 once the edge is in previous.
double DiracImpulse(int entering, double sizeOn, double sizeOff, int impulseNr) {
    krt::ImpulseState& s = krt::state();
    if (s.evaluation == 0) return 0.0;
    if (!krt::preconditionsHold(s, impulseNr)) return 0.0;
    krt::Workspace w = krt::view(s);
    const int edge = krt::diracEdge(entering);
    if (w.previous[impulseNr] == edge) return 0.0;
    w.cond[impulseNr] = edge;
    const double size = entering ? sizeOn : sizeOff;
    w.v2[impulseNr] = size;
    if (s.diracContribution == 1) {
        s.impulseSeen = 1;
        return size * krt::kUnit;
    }
    return 0.0;
}

// Before the edge is recorded it returns (1-fraction) times the value: fraction 0.25 and onValue 8
// give 6. Outside a request it still returns that value but records nothing.
double DiracIntegral(int entering, double onValue, double offValue, int impulseNr) {
    krt::ImpulseState& s = krt::state();
    const int edge = krt::diracEdge(entering);
    const bool known = s.condv && impulseNr >= 0 && impulseNr < s.capacity;
    double result = 0.0;
    if (known && krt::view(s).previous[impulseNr] != edge) result = (1.0 - s.fraction) * (entering ? onValue : offValue);
    if (s.evaluation == 0) return result;
    if (!krt::preconditionsHold(s, impulseNr)) return 0.0;
    krt::Workspace w = krt::view(s);
    if (w.previous[impulseNr] != edge) w.cond[impulseNr] = edge;
    return result;
}

// Blends the values across a jump by fraction: entering with on 1, off 0 and fraction 0.25 gives
// 0.25. After the edge is recorded, or before any arrays are bound, the post value is returned.
double HeaviSide(int entering, double onValue, double offValue, int impulseNr) {
    krt::ImpulseState& s = krt::state();
    const int edge = krt::diracEdge(entering);
    const double post = entering ? onValue : offValue;
    const double pre = entering ? offValue : onValue;
    const bool known = s.condv && impulseNr >= 0 && impulseNr < s.capacity;
    if (!s.condv || (known && krt::view(s).previous[impulseNr] == edge)) return post;
    const double result = post * s.fraction + pre * (1.0 - s.fraction);
    krt::tracef("Dirac Integral %d PreVal %g fraction %g", impulseNr, pre, 1.0 - s.fraction);
    if (s.evaluation == 1) {
        if (!krt::preconditionsHold(s, impulseNr)) return result;
        krt::Workspace w = krt::view(s);
        if (w.previous[impulseNr] != edge) w.cond[impulseNr] = edge;
    }
    return result;
}

namespace {

// While N is computed cond stays fixed, so perturbed evaluations keep the same active set; kUnit
// is returned only for the impulse whose M column is being built.
double unitImpulse(int active, double v1, double v2, int impulseNr, int kind) {
    krt::ImpulseState& s = krt::state();
    if (s.evaluation == 0) return 0.0;
    if (!krt::preconditionsHold(s, impulseNr)) return 0.0;
    krt::Workspace w = krt::view(s);
    if (s.computingN == 0) w.cond[impulseNr] = active ? kind : krt::kInactive;
    if (w.cond[impulseNr] == krt::kInactive) return 0.0;
    w.previous[impulseNr] = kind;
    w.v1[impulseNr] = v1;
    w.v2[impulseNr] = v2;
    if (impulseNr == s.currentImpulse) {
        s.impulseSeen = 1;
        return krt::kUnit;
    }
    return 0.0;
}

}  // namespace

double PositiveImpulse(int active, double v1, double v2, int impulseNr) {
    return unitImpulse(active, v1, v2, impulseNr, krt::kPositive);
}

double SymmetricImpulse(int active, double v1, int impulseNr) {
    return unitImpulse(active, v1, 0.0, impulseNr, krt::kSymmetric);
}

}  // extern "C"
