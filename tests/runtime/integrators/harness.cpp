/*
 * Runs integrator routines on a test problem and watches every call they make back into the model.
 * A Session owns the problem, the captured messages and the instance's basic arrays, and makes
 * itself the thread's current session. The extern "C" callbacks find that session, count each
 * evaluation, apply any due injected failure, and then evaluate the problem; Jacobians are stored
 * dense or banded. MethodCall turns a method entry and options into info words, tolerances and
 * work arrays, and std::visit picks the routine's argument list. run repeats calls over the output
 * times, acts on each idid, and collects the results. A Session must exist before any callback
 * runs.
 */
#include "tests/runtime/integrators/harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/fixed_step.hpp"
#include "runtime/control/method_context.hpp"
#include "runtime/dae/dassl/dassl_kernels.hpp"
#include "runtime/solvers/linpack_lu.hpp"

namespace harness {
namespace {

// The code that modelFailure hands to setErrorCode_ when an injected failure ends an evaluation.
constexpr int kModelFailureCode = 12345;
// The Session constructor writes this into basicD[2], so each session's instance starts with that
// value there.
constexpr double kNoTimeEvent = 1e37;

// Per thread, so sessions on different threads do not see each other; nested sessions form a stack
// through previous_.
thread_local Session* g_current = nullptr;

// Installed as the instance's routineTagObserver. With no current session, a tag is dropped rather
// than aborting as Session::current would.
void observeTag(const char* tag, int length) {
    if (g_current) g_current->addTag(tag, length);
}

// Reports the routine as failed with kModelFailureCode; the name's length is passed explicitly as
// an ftnlen rather than found from a terminator.
void modelFailure(const char* routine) {
    int code = kModelFailureCode;
    krt::setErrorCode_(&code, routine);
    krt::errorRoutineName_(routine, static_cast<ftnlen>(std::strlen(routine)));
}

// Copies the dense n x n matrix into PD: dense with leading dimension ld, or
// band storage with the diagonal in row offset + 1 (1-based).
void store(const std::vector<double>& dense, int n, double* pd, int ld, bool banded, int ml, int mu, int offset) {
    // Dense storage is column-major in both arrays: entry (i, j) sits at j * n + i in dense and at
    // j * ld + i in pd.
    if (!banded) {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) pd[j * ld + i] = dense[std::size_t(j) * n + i];
        return;
    }
    // Only entries with j - mu <= i <= j + ml are copied, and row i - j + offset receives them.
    // With ml = mu = 1 and offset = mu, the superdiagonal, diagonal and subdiagonal go to rows 0,
    // 1 and 2. With offset = ml + mu they go to rows 1, 2 and 3, which leaves ml rows above the
    // band.
    for (int j = 0; j < n; ++j)
        for (int i = std::max(0, j - mu); i <= std::min(n - 1, j + ml); ++i)
            pd[j * ld + (i - j + offset)] = dense[std::size_t(j) * n + i];
}

// Whether an injected failure applies to this evaluation (which is counted).
struct Verdict {
    // True when an injection for this target, count and time matched.
    bool due;
    // The kind of the matched injection; it is meaningful only when due is set.
    Failure failure;
};

// The counter is post-incremented, so every call is counted whether or not a failure is due. The
// first evaluation is checked as count 0, and an injection with fromCount 2 first hits the third
// call.
Verdict verdict(Target target, long& counter, double t) {
    Failure failure{};
    const bool due = Session::current().failureDue(target, counter++, t, &failure);
    return {due, failure};
}

// A failure that ends the evaluation as a model failure of routine (result 1).
bool fatal(const Verdict& v, const char* routine) {
    // NonFinite failures do not end the evaluation: the callback evaluates normally and then puts
    // a NaN in the first entry. Every other due failure reports a model failure, and the caller
    // returns 1.
    if (!v.due || v.failure == Failure::NonFinite) return false;
    modelFailure(routine);
    return true;
}

// A call with info[2] == 1 only asks whether to stop. The answer goes back in info[2] as 1 or 0,
// the query is counted, and the caller returns 0 without evaluating the model.
bool stopQuery(int* info, double t) {
    if (info[2] != 1) return false;
    Session& s = Session::current();
    ++s.counts.stopQueries;
    info[2] = s.stopRequested(t) ? 1 : 0;
    return true;
}

}  // namespace

// Points the instance's basic arrays at the session's own basicD and basicI, so integrators read
// and write arrays the test can inspect.
Session::Session(Problem problem) : problem_(std::move(problem)) {
    KorvaneThreadData& d = capture_.data();
    basicD[2] = kNoTimeEvent;
    d.basic.basicD = basicD;
    d.basic.basicI = basicI;
    d.routineTagObserver = observeTag;
    previous_ = g_current;
    g_current = this;
}

// Restoring previous_ is correct only if sessions on one thread end in reverse order of creation.
Session::~Session() { g_current = previous_; }

// A callback cannot continue without a problem, so a missing session is recorded as a test failure
// and the process aborts.
Session& Session::current() {
    if (!g_current) {
        ADD_FAILURE() << "a harness callback was called without a session";
        std::abort();
    }
    return *g_current;
}

// The capture's data() is reached through a const_cast so this accessor can stay const.
int Session::lastErrorCode() const { return const_cast<krt_test::MessageCapture&>(capture_).data().lastErrorCode; }

// Renders message number through rpderr_ and gathers only the text appended by that call. The list
// is then cut back to its old size, so the rendering never counts as printed. Empty argument
// vectors are passed as null.
std::string Session::integratorMessage(int number, std::vector<double> reals, std::vector<int> ints) {
    std::vector<krt_test::Message>& list = krt_test::capturedMessages();
    const std::size_t before = list.size();
    krt::rpderr_(&number, reals.empty() ? nullptr : reals.data(), ints.empty() ? nullptr : ints.data());
    std::string text;
    for (std::size_t k = before; k < list.size(); ++k) text += list[k].text;
    list.resize(before);
    return text;
}

// An empty rendering counts as not printed, even though an empty string is found in any text.
bool Session::printedIntegratorMessage(int number, std::vector<double> reals, std::vector<int> ints) {
    const std::string text = integratorMessage(number, std::move(reals), std::move(ints));
    return !text.empty() && printed().find(text) != std::string::npos;
}

// Injections are tried in insertion order, and the first match wins. A negative times means no
// limit; times 1 fires once, after which later injections for the same target can match.
bool Session::failureDue(Target target, long count, double t, Failure* failure) {
    for (Active& a : injections_) {
        const Injection& in = a.injection;
        if (in.target != target || count < in.fromCount || t < in.fromTime) continue;
        if (in.times >= 0 && a.used >= in.times) continue;
        ++a.used;
        *failure = in.failure;
        return true;
    }
    return false;
}

// Pairs the method id with harnessFixedStep, which supplies harnessCrossings as the crossing
// function.
MethodEntry fixedStepEntry(krt::MethodId id) { return {id, &harnessFixedStep}; }

}  // namespace harness

using harness::Failure;
using harness::Kind;
using harness::Session;
using harness::Target;

extern "C" {

// Stop queries are answered before the session's problem is checked. Only ODE problems with an f
// may be evaluated here.
int harnessRhs(int* info, double* t, double* y, double* dy) {
    if (harness::stopQuery(info, *t)) return 0;
    Session& s = Session::current();
    const harness::Problem& p = s.problem();
    if (p.kind != Kind::Ode || !p.f) {
        ADD_FAILURE() << "the right-hand side of " << p.name << " was called; it has none";
        return 1;
    }
    const harness::Verdict v = harness::verdict(Target::Rhs, s.counts.rhs, *t);
    if (harness::fatal(v, "aadsff")) return 1;
    p.f(*t, y, dy);
    if (v.due) dy[0] = std::nan("");
    return 0;
}

// With p.constrained set, the mask goes to that function. Otherwise f is evaluated only when
// mask[0] is nonzero, and the output is left untouched when it is zero.
int harnessMexx(int* info, int* mask, double* t, double* y, double* f) {
    if (harness::stopQuery(info, *t)) return 0;
    Session& s = Session::current();
    const harness::Problem& p = s.problem();
    if (!p.constrained && !p.f) {
        ADD_FAILURE() << "the MEXX form of " << p.name << " was called; it has none";
        return 1;
    }
    // When the evaluation-mode word is 1, the call is counted and judged as a Jacobian evaluation
    // instead of a right-hand side.
    const bool difference = s.basicI[krt::kBasicIWordEvaluationMode] == 1;
    const harness::Verdict v = difference ? harness::verdict(Target::Jacobian, s.counts.jacobian, *t)
                                          : harness::verdict(Target::Rhs, s.counts.rhs, *t);
    if (harness::fatal(v, "aadsff")) return 1;
    if (p.constrained) p.constrained(*t, y, mask, f);
    else if (mask[0] != 0) p.f(*t, y, f);
    // The NaN goes into f[0] when the first mask entry is set. Otherwise it goes into the first
    // entry past the n - ny2 leading ones, if any ny2 or ny3 entries exist: with n = 5 and ny2 = 2
    // that is f[3].
    if (v.due && mask[0] != 0) f[0] = std::nan("");
    else if (v.due && p.ny2 + p.ny3 > 0) f[p.n - p.ny2] = std::nan("");
    return 0;
}

// Takes no stop query. A problem without g leaves the output untouched, and a NaN is placed only
// when there is at least one crossing function.
int harnessCrossings(int* /*info*/, double* t, double* y, double* g) {
    Session& s = Session::current();
    const harness::Problem& p = s.problem();
    const harness::Verdict v = harness::verdict(Target::Crossings, s.counts.crossings, *t);
    if (harness::fatal(v, "AADSFH")) return 1;
    if (p.g) p.g(*t, y, g);
    if (v.due && p.ng > 0) g[0] = std::nan("");
    return 0;
}

// Fail and Impossible are reported through ires as -1 and -2 and return 0 without evaluating. Only
// Fail prints the handling message.
int harnessResidual(int* info, double* t, double* y, double* yprime, double* delta, int* ires) {
    if (harness::stopQuery(info, *t)) return 0;
    Session& s = Session::current();
    const harness::Problem& p = s.problem();
    const harness::Verdict v = harness::verdict(Target::Residual, s.counts.residual, *t);
    if (v.due && v.failure == Failure::Fail) {
        KorvaneMessageKorvane("Solver will attempt to handle this problem.\n");
        *ires = -1;
        return 0;
    }
    if (v.due && v.failure == Failure::Impossible) {
        *ires = -2;
        return 0;
    }
    // An ODE problem is given as the residual f(t, y) - y'. For y' = -y this is delta = -y - y'.
    if (p.kind == Kind::Dae) {
        p.res(*t, y, yprime, delta);
    } else {
        p.f(*t, y, delta);
        for (int i = 0; i < p.n; ++i) delta[i] -= yprime[i];
    }
    // Any other due failure, NonFinite included, poisons the first residual entry after a normal
    // evaluation.
    if (v.due) delta[0] = std::nan("");
    *ires = 0;
    return 0;
}

// The dense buffer is zero-filled, so jac may write only its nonzero entries. Banded storage is
// used only when both band widths are non-negative, with the diagonal at row mu.
int harnessJacobian(int* /*info*/, double* t, double* y, double* pd, int* nrowpd, double*, int*) {
    Session& s = Session::current();
    const harness::Problem& p = s.problem();
    if (p.kind != Kind::Ode || !p.jac) {
        ADD_FAILURE() << "the Jacobian of " << p.name << " was called; it has none";
        return 1;
    }
    const harness::Verdict v = harness::verdict(Target::Jacobian, s.counts.jacobian, *t);
    if (harness::fatal(v, "AADSJ1")) return 1;
    std::vector<double> dense(std::size_t(p.n) * p.n, 0.0);
    p.jac(*t, y, dense.data(), p.n);
    if (v.due) dense[0] = std::nan("");
    const bool banded = s.ml() >= 0 && s.mu() >= 0;
    harness::store(dense, p.n, pd, *nrowpd, banded, s.ml(), s.mu(), s.mu());
    return 0;
}

// A DAE problem needs its own iterationMatrix, while an ODE problem builds the matrix from its
// Jacobian.
int harnessIterationMatrix(int* /*info*/, double* t, double* y, double* yprime, double* pd, int* nrowpd,
                           double* cj, double*, int*) {
    Session& s = Session::current();
    const harness::Problem& p = s.problem();
    const bool available = p.kind == Kind::Dae ? bool(p.iterationMatrix) : bool(p.jac);
    if (!available) {
        ADD_FAILURE() << "the iteration matrix of " << p.name << " was called; it has none";
        return 1;
    }
    const harness::Verdict v = harness::verdict(Target::Jacobian, s.counts.jacobian, *t);
    if (harness::fatal(v, "AADSJ2")) return 1;
    std::vector<double> dense(std::size_t(p.n) * p.n, 0.0);
    if (p.kind == Kind::Dae) {
        p.iterationMatrix(*t, y, yprime, *cj, dense.data(), p.n);
    } else {
        p.jac(*t, y, dense.data(), p.n);
        // For ODE problems the iteration matrix is J - cj I, formed by subtracting cj on the
        // diagonal.
        for (int i = 0; i < p.n; ++i) dense[std::size_t(i) * p.n + i] -= *cj;
    }
    if (v.due) dense[0] = std::nan("");
    const bool banded = s.ml() >= 0 && s.mu() >= 0;
    // The offset ml + mu leaves ml rows above the band in pd.
    harness::store(dense, p.n, pd, *nrowpd, banded, s.ml(), s.mu(), s.ml() + s.mu());
    return 0;
}

// Performs one corrector solve for the inline DAE method, working inside the solver's work array w
// through the 1-based positions in the inline corrector block.
int harnessInline(int* info, double* t, double* y, double* yprime, double* w, int* /*nw*/, int* ires) {
    if (harness::stopQuery(info, *t)) return 0;
    Session& s = Session::current();
    const harness::Problem& p = s.problem();
    krt::InlineCorrectorBlock& b = s.instance().inlineCorrector;
    // Read before verdict increments the counter, so inlineVerdict sees this call's 0-based
    // number.
    const long call = s.counts.inlineCalls;
    const int jcalcOnEntry = b.jcalc;
    const harness::Verdict v = harness::verdict(Target::Inline, s.counts.inlineCalls, *t);
    *ires = 0;
    // A due failure other than NonFinite returns before y, yprime or w is touched: -2 for
    // Impossible and -1 otherwise.
    if (v.due && v.failure != Failure::NonFinite) {
        *ires = v.failure == Failure::Impossible ? -2 : -1;
        return 0;
    }
    const int n = p.n;
    const bool available = p.kind == Kind::Dae ? bool(p.iterationMatrix) : bool(p.jac);
    if (!available) {
        ADD_FAILURE() << "the inline fixture needs the iteration matrix of " << p.name;
        return 1;
    }
    const double cji = w[b.posCji - 1];
    // cj is recovered as the reciprocal of the cji stored in w.
    const double cj = 1.0 / cji;
    const double* wt = w + (b.posWeights - 1);
    double* correction = w + (b.posCorrection - 1);
    // Kept so that the entries from nd onward can be put back after the iteration changed yprime.
    const std::vector<double> ypPredicted(yprime, yprime + n);
    // Captures y and yprime by pointer, so each later call uses the iterate updated in the loop.
    auto residual = [&](std::vector<double>& delta) {
        if (p.kind == Kind::Dae) {
            p.res(*t, y, yprime, delta.data());
        } else {
            p.f(*t, y, delta.data());
            for (int i = 0; i < n; ++i) delta[i] -= yprime[i];
        }
    };
    std::vector<double> delta(std::size_t(n), 0.0), e(std::size_t(n), 0.0);
    residual(delta);
    // jcalc == -1 asks for a fresh matrix. It is formed at the current cj, LU-factored in place by
    // dgefa_, and reused by later calls until jcalc is set to -1 again.
    if (b.jcalc == -1) {
        s.inlineMatrix.assign(std::size_t(n) * n, 0.0);
        s.inlinePivots.assign(std::size_t(n), 0);
        if (p.kind == Kind::Dae) {
            p.iterationMatrix(*t, y, yprime, cj, s.inlineMatrix.data(), n);
        } else {
            p.jac(*t, y, s.inlineMatrix.data(), n);
            for (int i = 0; i < n; ++i) s.inlineMatrix[std::size_t(i) * n + i] -= cj;
        }
        int singular = 0;
        krt::dgefa_(s.inlineMatrix.data(), &n, &n, s.inlinePivots.data(), &singular);
        b.jcalc = 0;
        b.cjiOld = cji;
        // A zero pivot marks the block singular, and the Newton iteration below is skipped
        // entirely.
        if (singular != 0) b.status = krt::kInlineSingular;
    }
    if (b.status != krt::kInlineSingular) {
        // The modified Newton iteration of the DASSL step, started with S = 100.
        const double pnorm = krt::dasslNorm_(&n, y, wt, nullptr);
        const double cjold = 1.0 / b.cjiOld;
        double rateFactor = 100.0, oldnrm = 0.0;
        // Set before the loop, so any exit without convergence leaves this status.
        b.status = krt::kInlineRetryMatrix;
        for (int m = 0;; ++m) {
            // Scales the residual when cj has changed since factoring. With cj == cjold the factor
            // is 1; with cj twice cjold it is 2/3.
            const double factor = 2.0 / (1.0 + cj / cjold);
            for (int i = 0; i < n; ++i) delta[i] *= factor;
            const int job = 0;
            // job 0 solves A x = b with the stored LU factors, overwriting delta with the Newton
            // correction.
            krt::dgesl_(s.inlineMatrix.data(), &n, &n, s.inlinePivots.data(), delta.data(), &job);
            for (int i = 0; i < n; ++i) {
                y[i] -= delta[i];
                // e accumulates the total correction over all iterations; it is copied into w
                // after the loop.
                e[i] -= delta[i];
                yprime[i] -= cj * delta[i];
            }
            const double delnrm = krt::dasslNorm_(&n, delta.data(), wt, nullptr);
            // Converged when a correction is negligible relative to the size of y.
            if (delnrm <= 100.0 * b.unitRoundoff * pnorm) {
                b.status = krt::kInlineConverged;
                break;
            }
            if (m == 0) {
                oldnrm = delnrm;
            } else {
                // Takes the geometric mean rate over m iterations. At m = 1 with norms 1e-2 then
                // 1e-4, rate = 0.01 and rateFactor about 0.0101, and 0.0101 * 1e-4 passes the 0.33
                // test.
                const double rate = std::pow(delnrm / oldnrm, 1.0 / m);
                // A rate above 0.9 counts as divergence, and the loop ends with the retry status.
                if (rate > 0.9) break;
                rateFactor = rate / (1.0 - rate);
            }
            if (rateFactor * delnrm <= 0.33) {
                b.status = krt::kInlineConverged;
                break;
            }
            // At most maxit corrections are made, and the residual is refreshed only when another
            // one follows.
            if (m + 1 >= b.maxit) break;
            residual(delta);
        }
        b.rateFactor = rateFactor;
        for (int i = 0; i < n; ++i) correction[i] = e[i];
        // Derivatives from nd onward return to their predicted values, so only the first nd
        // entries keep the corrected yprime.
        for (int i = b.nd; i < n; ++i) yprime[i] = ypPredicted[std::size_t(i)];
    }
    // A NonFinite failure poisons y[0] after the solve.
    if (v.due) y[0] = std::nan("");
    // The optional hook sees the block, w, this call's number and jcalc as it was on entry.
    if (s.inlineVerdict()) s.inlineVerdict()(b, w, call, jcalcOnEntry);
    return 0;
}

// Passes the run-time's integrator arguments through to fixedStepIntegrate, leaving out the two
// unnamed ones.
int harnessFixedStep(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info,
                     IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
                     double*, int*, double* gnew, double* gold, int* ng, int* ncross, double* t0) {
    return krt::fixedStepIntegrate(f, &harnessCrossings, neq, t, y, tout, info, rargs, iargs, idid, rwork, lrw,
                                   gnew, gold, ng, ncross, t0);
}

}  // extern "C"

namespace harness {
namespace {

// Merges several lambdas into one visitor, so std::visit calls the one whose parameter matches the
// held routine type.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas given.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Maps the variant's alternative index to the family it serves. This switch and rootFinding depend
// on the order of MethodEntry::routine's alternatives and must change along with it.
bool familyFits(const MethodEntry& m, krt::MethodFamily family) {
    using F = krt::MethodFamily;
    switch (m.routine.index()) {
        case 0: return family == F::Ode;
        case 1: return family == F::OdeJacobian;
        case 2: return family == F::OdeRoot;
        case 3:
        case 4: return family == F::Dae;
        case 5: return family == F::FixedStep;
        case 6: return family == F::Extrapolation;
        case 7: return family == F::InlineDae;
        case 8:
        case 9: return family == F::Hdae;
        default: return false;
    }
}

// Indices 2, 4 and 9 are the alternatives whose calls pass crossing functions and root arrays.
bool rootFinding(const MethodEntry& m) {
    return m.routine.index() == 2 || m.routine.index() == 4 || m.routine.index() == 9;
}

}  // namespace

MethodCall::MethodCall(Session& s, const MethodEntry& m, const RunOptions& o)
    : session(s), row(krt::methodRow(m.id)), method(m) {
    const Problem& p = s.problem();
    // A mismatch is a non-fatal expectation, so the call is still built and later failures show
    // its effect.
    EXPECT_TRUE(familyFits(m, row.family)) << "the routine of method " << int(m.id)
                                           << " has another argument list than its row's family";
    // The instance words a method reads as a run's set-up leaves them: the
    // model kind (the residual form of the DAE methods) and the method number.
    krt::ControlState& c = s.instance().simControl;
    const bool mexx = row.family == krt::MethodFamily::Extrapolation;
    // Extrapolation methods see a DAE problem as kModelHdae; other methods see kModelDae or
    // kModelOde.
    c.modelKind = p.kind == Kind::Dae ? (mexx ? krt::kModelHdae : krt::kModelDae) : krt::kModelOde;
    c.method = m.id;
    c.options.Algorithm = m.id;
    neq = p.n;
    // A non-positive neqtot falls back to n.
    neqtot = p.neqtot > 0 ? p.neqtot : p.n;
    t = p.t0;
    y = p.y0;
    yp = p.yp0;
    // ODE runs start with y' = f(t0, y0) rather than any given yp0.
    if (p.kind == Kind::Ode) {
        yp.assign(std::size_t(p.n), 0.0);
        if (p.f) p.f(p.t0, y.data(), yp.data());
    }
    // Pads yp with zeros, or truncates it, to exactly n entries.
    yp.resize(std::size_t(p.n), 0.0);
    rtol.assign(std::size_t(p.n), o.rtol);
    // Absolute tolerances start equal to rtol and are then scaled entry by entry: rtol 1e-6 with
    // scale 1e-3 gives 1e-9.
    atol.assign(std::size_t(p.n), o.rtol);
    for (std::size_t i = 0; i < p.atolScale.size() && i < atol.size(); ++i) atol[i] = o.rtol * p.atolScale[i];

    const bool fixed = row.family == krt::MethodFamily::FixedStep;
    // Only root-finding routines and fixed-step runs get crossing functions; every other method
    // runs with ng = 0.
    ng = (rootFinding(m) || fixed) ? p.ng : 0;
    // Info words are numbered from 1, while the array is indexed from 0.
    auto word = [this](krt::InfoWord w) -> int& { return info[w - 1]; };
    word(krt::kInfoStart) = 0;
    word(krt::kInfoVectorTol) = 1;
    word(krt::kInfoIntermediate) = o.intermediate ? 1 : 0;
    word(krt::kInfoTstop) = o.tstop ? 1 : 0;
    word(krt::kInfoStiff) = m.id == krt::kMethodLsode2 ? 1 : 0;  // as the method options set it
    const bool hasJacobian =
        mexx ? p.kind == Kind::Ode && bool(p.jac) : p.kind == Kind::Ode ? bool(p.jac) : bool(p.iterationMatrix);
    word(krt::kInfoJacobian) = (o.analyticJacobian && hasJacobian) ? 1 : 0;
    // A band is used only when both widths are given. setBand lets the Jacobian callbacks store in
    // the matching layout, and -1 turns banding off.
    if (o.ml >= 0 && o.mu >= 0) {
        word(krt::kInfoBanded) = 1;
        iargs.ML = o.ml;
        iargs.MU = o.mu;
        s.setBand(o.ml, o.mu);
    } else {
        s.setBand(-1, -1);
    }
    if (o.hmax > 0.0) {
        word(krt::kInfoHmax) = 1;
        rargs.HMAX = o.hmax;
    }
    if (o.h0 > 0.0) {
        word(krt::kInfoH0) = 1;
        rargs.H0 = o.h0;
    }
    if (o.maxord > 0) {
        word(krt::kInfoMaxOrd) = 1;
        iargs.MAXORD = o.maxord;
        iargs.MAXORDS = o.maxord;
    }
    if (o.hmin > 0.0) {
        word(krt::kInfoHmin) = 1;
        rargs.HMIN = o.hmin;
    }
    // The fixed step is o.fixedStep or, failing that, the whole interval, and the method's order
    // comes from its row.
    if (fixed) {
        word(krt::kInfoHmax) = 1;
        word(krt::kInfoMaxOrd) = 1;
        rargs.HMAX = o.fixedStep > 0.0 ? o.fixedStep : p.tEnd - p.t0;
        iargs.MAXORD = row.props.order;
        tGrid0 = p.t0;
    }
    rargs.TSTOP = p.tEnd;
    const int ordmax = o.maxord > 0 ? o.maxord : 0;
    // Splits the equations into n - ny2, ny2 and ny3: n = 5, ny2 = 2 and ny3 = 1 give {3, 2, 1}.
    dims = {{p.n - p.ny2, p.ny2, p.ny3}};
    // The work sizes use this split; for InlineDae methods, dims is changed only after they are
    // computed.
    const krt::WorkSizes sizes = row.workSizes({p.n, ordmax, ng, ng, neqtot, dims.n[0], dims.n[1], dims.n[2]});
    if (row.family == krt::MethodFamily::InlineDae) {
        word(krt::kInfoInline) = o.inlineCorrector ? 1 : 0;
        dims.n[0] = p.n;
        dims.n[1] = o.nd >= 0 ? o.nd : p.n;
    }
    lrw = sizes.lrw;
    liw = sizes.liw;
    // At least one element each, so data() points to storage even when a size is zero.
    rwork.assign(std::size_t(std::max(lrw, 1)), 0.0);
    iwork.assign(std::size_t(std::max(liw, 1)), 0);
    jroot.assign(std::size_t(std::max(ng, 1)), 0);
    jcross.assign(std::size_t(std::max(ng, 1)), 0);
    gnew.assign(std::size_t(std::max(ng, 1)), 0.0);
    gold.assign(std::size_t(std::max(ng, 1)), 0.0);
}

int MethodCall::call(double tout) {
    double* Y = y.data();
    double* YP = yp.data();
    double* RT = rtol.data();
    double* AT = atol.data();
    // As the driver does before every call.
    krt::IntegrationContext context = krt::methodContext(session.instance(), method.id);
    krt::IntegrationContext* ctx = &context;
    return std::visit(
        Overloaded{
            [&](IntegratorOdeRoutine r) {
                return r(&harnessRhs, &neq, &t, Y, &tout, info.data(), RT, AT, &rargs, &iargs, &idid,
                         rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar, ctx);
            },
            [&](IntegratorOdeJacRoutine r) {
                return r(&harnessRhs, &neq, &t, Y, &tout, info.data(), RT, AT, &rargs, &iargs, &idid,
                         rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar, &harnessJacobian, ctx);
            },
            [&](IntegratorOdeRootRoutine r) {
                return r(&harnessRhs, &neq, &t, Y, &tout, info.data(), RT, AT, &rargs, &iargs, &idid,
                         rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar, &harnessJacobian,
                         &harnessCrossings, &ng, jcross.data(), jroot.data(), ctx);
            },
            [&](IntegratorDaeRoutine r) {
                return r(&harnessResidual, &neq, &t, Y, YP, &tout, info.data(), RT, AT, &rargs, &iargs, &idid,
                         rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar, &harnessIterationMatrix, ctx);
            },
            [&](IntegratorDaeRootRoutine r) {
                return r(&harnessResidual, &neq, &t, Y, YP, &tout, info.data(), RT, AT, &rargs, &iargs, &idid,
                         rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar, &harnessIterationMatrix,
                         &harnessCrossings, &ng, jcross.data(), jroot.data(), ctx);
            },
            [&](IntegratorInlineRoutine r) {
                return r(&harnessResidual, &harnessInline, &dims, &t, Y, YP, &tout, info.data(), RT, AT, &rargs,
                         &iargs, &idid, rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar,
                         &harnessIterationMatrix, ctx);
            },
            [&](IntegratorHdaeRoutine r) {
                return r(&harnessResidual, &neqtot, &neq, &t, Y, YP, &tout, info.data(), RT, AT, &rargs, &iargs,
                         &idid, rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar, &harnessIterationMatrix, ctx);
            },
            [&](IntegratorHdaeRootRoutine r) {
                return r(&harnessResidual, &neqtot, &neq, &t, Y, YP, &tout, info.data(), RT, AT, &rargs, &iargs,
                         &idid, rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar, &harnessIterationMatrix,
                         &harnessCrossings, &ng, jcross.data(), jroot.data(), ctx);
            },
            [&](IntegratorFixedRoutine r) {
                // As the run-time's binding: the crossing functions at a start
                // call, then the previous values are the last ones.
                if (info[krt::kInfoStart - 1] == 0 && ng > 0) {
                    // A zeroed info whose stop-query entry is 0, so the crossing callback
                    // evaluates normally.
                    int cb[3] = {0, 0, 0};
                    if (harnessCrossings(cb, &t, Y, gnew.data()) != 0) return 1;
                }
                // On a start call the crossing values just computed serve as both current and
                // previous values; on later calls they are the last values from the routine.
                gold = gnew;
                return r(&harnessRhs, &neq, &t, Y, &tout, info.data(), &rargs, &iargs, &idid, rwork.data(),
                         &lrw, &rpar, &ipar, gnew.data(), gold.data(), &ng, &ncross, &tGrid0);
            },
            [&](IntegratorMexxRoutine r) {
                return r(&harnessMexx, &dims, &t, Y, YP, &tout, info.data(), RT, AT, &rargs, &iargs, &idid,
                         rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar, &harnessJacobian, ctx);
            },
        },
        method.routine);
}

RunResult run(Session& session, const MethodEntry& method, const std::vector<double>& outputTimes,
              const RunOptions& options) {
    RunResult r;
    MethodCall mc(session, method, options);
    const Problem& p = session.problem();
    // With tstop set, the integrator is told to stop at the last output time instead of the
    // problem's tEnd.
    if (!outputTimes.empty() && options.tstop) mc.rargs.TSTOP = outputTimes.back();
    const bool fixed = mc.row.family == krt::MethodFamily::FixedStep;
    // Without an explicit step, a fixed-step run takes the first output interval: t0 = 0 and a
    // first output at 0.1 give a step of 0.1.
    if (fixed && options.fixedStep <= 0.0 && !outputTimes.empty()) mc.rargs.HMAX = outputTimes.front() - p.t0;

    // NST of the current segment is added here; segments ended by a restart were added before
    // their restart.
    auto finish = [&] {
        r.t = mc.t;
        r.y = mc.y;
        r.yp = mc.yp;
        r.idid = mc.idid;
        r.rargs = mc.rargs;
        r.iargs = mc.iargs;
        r.steps += mc.iargs.NST;
        return r;
    };
    for (double tout : outputTimes) {
        while (mc.t < tout) {
            // maxCalls caps integrator calls across all output times, and hitting it returns
            // without setting completed.
            if (r.calls >= options.maxCalls) return finish();
            ++r.calls;
            mc.idid = 0;
            if (mc.call(tout) != 0) {
                r.result = 1;
                return finish();
            }
            r.idids.push_back(mc.idid);
            const int idid = mc.idid;
            // After idid 3 the output is recorded even when t has not reached tout; the other
            // codes here keep calling until it has.
            if (idid == 1 || idid == 2 || idid == 3 || idid == 5) {
                if (idid == 3 || mc.t >= tout) break;
                continue;
            }
            // Roots are recorded at mc.t. Applying events changes the state and, for ODE problems,
            // recomputes yp; idid 14 restarts even when events are not applied.
            if (idid == 4 || idid == 14) {
                r.roots.push_back(mc.t);
                if (options.applyEvents) {
                    if (p.event) p.event(mc.t, mc.y.data(), mc.yp.data(), mc.jroot.data());
                    if (p.kind == Kind::Ode && p.f) p.f(mc.t, mc.y.data(), mc.yp.data());
                    r.steps += mc.iargs.NST;
                    mc.restart();
                    ++r.restarts;
                } else if (idid == 14) {
                    r.steps += mc.iargs.NST;
                    mc.restart();
                    ++r.restarts;
                }
                if (mc.t >= tout) break;
                continue;
            }
            // These codes set the start word to 1 and call again, which continues the run.
            if (idid == -1 || idid == -2 || idid == -4 || idid == -5) {
                mc.info[krt::kInfoStart - 1] = 1;
                continue;
            }
            // Any other idid ends the run at the current state.
            return finish();
        }
        r.outputTimes.push_back(mc.t);
        r.outputs.push_back(mc.y);
    }
    // True only if an output was recorded for every requested time.
    r.completed = !outputTimes.empty() && !r.outputTimes.empty() && r.outputTimes.size() == outputTimes.size();
    return finish();
}

// Gives count evenly spaced times after t0, the last set exactly to t1: 0, 1, 4 gives 0.25, 0.5,
// 0.75, 1. A count of zero or less gives none.
std::vector<double> outputGrid(double t0, double t1, int count) {
    std::vector<double> times;
    for (int k = 1; k <= count; ++k) times.push_back(k == count ? t1 : t0 + (t1 - t0) * k / count);
    return times;
}

// Sums z^k/k! for k = 0..p, each term built from the one before; z = 0.1 and p = 2 give 1.105.
double expTaylor(double z, int p) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= p; ++k) {
        term *= z / k;
        sum += term;
    }
    return sum;
}

// Returns the largest |y - ref| / (rtol |ref| + rtol * scale), with scale 1 past atolScale's end.
// y = 1.001, ref = 1, rtol = 1e-3 gives 0.5. Mismatched sizes give infinity.
double weightedError(const std::vector<double>& y, const std::vector<double>& reference, double rtol,
                     const std::vector<double>& atolScale) {
    double worst = 0.0;
    if (y.size() != reference.size()) return std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double atol = rtol * (i < atolScale.size() ? atolScale[i] : 1.0);
        const double e = std::fabs(y[i] - reference[i]) / (rtol * std::fabs(reference[i]) + atol);
        // The negated comparison also catches NaN, which is reported as infinity so it can never
        // pass.
        if (!(e <= worst)) worst = std::isnan(e) ? std::numeric_limits<double>::infinity() : e;
    }
    return worst;
}

}  // namespace harness
