// Test harness for the integration methods: plain C++ model functions seen
// through the solver-callback convention, a real instance record with its
// messages captured, failure injection, evaluation counts and a small
// driver that calls a method routine over a list of output times.
//
// One Session at a time per thread: the callbacks below reach the session
// that was created last on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "runtime/control/method_table.hpp"
#include "runtime/integration/inline_corrector.hpp"
#include "runtime/integration/integrator_convention.hpp"
#include "tests/runtime/base/message_capture.hpp"

namespace harness {

// ---- model functions ------------------------------------------------------

// y' = f(t, y).
using Rhs = std::function<void(double t, const double* y, double* dy)>;
// delta = G(t, y, y').
using Residual = std::function<void(double t, const double* y, const double* yp, double* delta)>;
// The crossing functions g(t, y).
using Crossings = std::function<void(double t, const double* y, double* g)>;
// df/dy, column-major: pd[j * ld + i] = df_i/dy_j.
using Jacobian = std::function<void(double t, const double* y, double* pd, int ld)>;
// dG/dy + cj dG/dy', column-major like Jacobian.
using IterationMatrix =
    std::function<void(double t, const double* y, const double* yp, double cj, double* pd, int ld)>;
// The index-reduced form that MEXX integrates: the vector holds y, then the
// ny2 multipliers; out receives, as mask asks, y' = f(t, y, lambda) (mask[0]
// 1 or 2), the ny2 velocity constraint residuals (mask[1]) and the ny3
// position constraint residuals (mask[2]) behind each other.
using Constrained = std::function<void(double t, const double* y, const int* mask, double* out)>;
// The state change at a root of the crossing functions (jroot as the method
// reported it); yp may be changed too.
using Event = std::function<void(double t, double* y, double* yp, const int* jroot)>;

enum class Kind { Ode, Dae };

struct Problem {
    std::string name;
    Kind kind = Kind::Ode;
    bool stiff = false;
    int n = 0;
    int neqtot = 0;                  // residual components of an overdetermined DAE (0: n)
    double t0 = 0.0;
    double tEnd = 1.0;
    std::vector<double> y0;
    std::vector<double> yp0;         // a DAE's consistent y'(t0); an ODE's is f(t0, y0)
    Rhs f;                           // ODE
    Jacobian jac;                    // ODE: df/dy (may be empty)
    Residual res;                    // DAE
    IterationMatrix iterationMatrix; // DAE: dG/dy + cj dG/dy' (may be empty)
    int ng = 0;
    Crossings g;
    Event event;
    std::vector<double> atolScale;   // ATOL(i) = RTOL * atolScale[i] (empty: 1)
    std::vector<double> reference;   // y(tEnd)
    std::vector<double> eventTimes;  // analytic times of the roots, where known
    // MEXX: the constrained form (empty: an ODE's f serves); the last ny2
    // of the n unknowns are the multipliers.
    Constrained constrained;
    int ny2 = 0, ny3 = 0;
};

// ---- failure injection ----------------------------------------------------

// Inline: the inline fixture model's calls (Fail: IRES = -1; NonFinite: its
// solution's first component becomes NaN; Impossible: IRES = -2).
enum class Target { Rhs, Residual, Jacobian, Crossings, Inline };

enum class Failure {
    Fail,        // result 1 with error code 12345 (the residual: IRES = -1, result 0)
    NonFinite,   // the evaluation runs and its first output becomes NaN
    Impossible,  // residual only: IRES = -2, result 0
};

struct Injection {
    Target target = Target::Rhs;
    Failure failure = Failure::Fail;
    long fromCount = 0;  // the target's evaluations are numbered from 0; fail from this one on
    double fromTime = -std::numeric_limits<double>::infinity();  // and at times >= this
    long times = -1;     // how many evaluations fail (-1: all that qualify)
};

// Evaluations that reached the callbacks (stop queries apart).
struct Counts {
    long rhs = 0;
    long residual = 0;
    long jacobian = 0;
    long crossings = 0;
    long stopQueries = 0;
    long inlineCalls = 0;
};

// After the inline fixture model has solved (or failed to solve) one call,
// a test may rewrite its verdict: the block and W as the step will read them,
// the number of the call (from 0) and the matrix request the call came with.
using InlineVerdict =
    std::function<void(krt::InlineCorrectorBlock& block, double* w, long call, int jcalcOnEntry)>;

// ---- the session ----------------------------------------------------------

class Session {
public:
    explicit Session(Problem problem);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Problem& problem() const { return problem_; }
    KorvaneThreadData& instance() { return capture_.data(); }

    void inject(const Injection& injection) { injections_.push_back({injection, 0}); }
    void clearInjections() { injections_.clear(); }
    // The answer of the stop query (step events) at time t; none: never.
    void setStopQuery(std::function<bool(double t)> query) { stopQuery_ = std::move(query); }
    // Rewrites the inline fixture model's verdicts (empty: as solved).
    void setInlineVerdict(InlineVerdict verdict) { inlineVerdict_ = std::move(verdict); }
    const InlineVerdict& inlineVerdict() const { return inlineVerdict_; }
    // The inline fixture model's iteration matrix, factors and pivots.
    std::vector<double> inlineMatrix;
    std::vector<int> inlinePivots;
    // Banded Jacobians: half band widths; the callbacks then fill band storage
    // (J1: PD(i-j+MU+1, j); J2: PD(i-j+ML+MU+1, j)). Negative: dense.
    void setBand(int ml, int mu) {
        ml_ = ml;
        mu_ = mu;
    }

    Counts counts;

    // Messages of the instance, in order; all texts concatenated.
    const std::vector<krt_test::Message>& messages() const { return capture_.messages(); }
    std::string printed() const { return capture_.all(); }
    void clearMessages() { capture_.clear(); }
    // The text that integrator message number (rpderr_) prints with these
    // values, and whether the instance printed it.
    std::string integratorMessage(int number, std::vector<double> reals = {}, std::vector<int> ints = {});
    bool printedIntegratorMessage(int number, std::vector<double> reals = {}, std::vector<int> ints = {});
    // The routine tags handed to errorRoutineName_, in order.
    const std::vector<std::string>& routineTags() const { return tags_; }
    // The instance's last error code.
    int lastErrorCode() const;

    // The model's basic records (BasicDStruct word 2 is the next time event).
    double basicD[8] = {};
    std::int32_t basicI[16] = {};

    // Used by the callbacks.
    static Session& current();
    // True when an injected failure applies to this evaluation of target.
    bool failureDue(Target target, long count, double t, Failure* failure);
    bool stopRequested(double t) const { return stopQuery_ && stopQuery_(t); }
    int ml() const { return ml_; }
    int mu() const { return mu_; }
    void addTag(const char* tag, int length) { tags_.emplace_back(tag, std::size_t(length)); }

private:
    struct Active {
        Injection injection;
        long used;
    };
    Problem problem_;
    krt_test::MessageCapture capture_;
    std::vector<Active> injections_;
    std::function<bool(double)> stopQuery_;
    InlineVerdict inlineVerdict_;
    std::vector<std::string> tags_;
    int ml_ = -1, mu_ = -1;
    Session* previous_ = nullptr;
};

}  // namespace harness

// The callbacks of the convention for the current session's problem. An ODE
// problem answers the residual callbacks in explicit form: G = f(t, y) - y',
// dG/dy + cj dG/dy' = df/dy - cj I.
extern "C" {
int harnessRhs(int* info, double* t, double* y, double* dy);
// MEXX's callback: the constrained form, or an ODE's f under mask[0]. Its
// evaluations count as right-hand sides, those of difference Jacobians (the
// model's evaluation mode 1) as Jacobians.
int harnessMexx(int* info, int* mask, double* t, double* y, double* f);
int harnessCrossings(int* info, double* t, double* y, double* g);
int harnessResidual(int* info, double* t, double* y, double* yprime, double* delta, int* ires);
int harnessJacobian(int* info, double* t, double* y, double* pd, int* nrowpd, double* rpar, int* ipar);
int harnessIterationMatrix(int* info, double* t, double* y, double* yprime, double* pd, int* nrowpd, double* cj,
                           double* rpar, int* ipar);
// The inline fixture model: a model translated for inline integration whose
// inline code solves the step's discretised equations with the modified
// Newton iteration of the DASSL step (iteration matrix from the problem's
// analytic Jacobian, formed when the step asks), so that IDASSL takes
// DASSL's steps. Components after ND stay in value form.
int harnessInline(int* info, double* t, double* y, double* yprime, double* w, int* nw, int* ires);
// The fixed-step methods (RPDOF1) with harnessCrossings as the crossing functions.
int harnessFixedStep(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info,
                     IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
                     double* rpar, int* ipar, double* gnew, double* gold, int* ng, int* ncross, double* t0);
}

namespace harness {

// ---- methods and the driver -------------------------------------------------

// A method routine with the argument list of its family; the DASSL and ODASSL
// rows take the plain or the root-finding list.
using AnyRoutine = std::variant<IntegratorOdeRoutine, IntegratorOdeJacRoutine, IntegratorOdeRootRoutine,
                                IntegratorDaeRoutine, IntegratorDaeRootRoutine, IntegratorFixedRoutine,
                                IntegratorMexxRoutine, IntegratorInlineRoutine, IntegratorHdaeRoutine,
                                IntegratorHdaeRootRoutine>;

struct MethodEntry {
    krt::MethodId id;
    AnyRoutine routine;
};

// The fixed-step methods 11 to 14 with the harness's crossing functions.
MethodEntry fixedStepEntry(krt::MethodId id);

struct RunOptions {
    double rtol = 1e-6;              // ATOL from the problem's atolScale
    bool analyticJacobian = true;    // INFO(5), when the problem has one
    bool tstop = true;               // INFO(4) with TSTOP = the last output time
    bool intermediate = false;       // INFO(3)
    double hmax = 0.0, h0 = 0.0, hmin = 0.0;  // given when > 0
    int maxord = 0;                  // given when > 0 (fixed-step methods: always the method's order)
    double fixedStep = 0.0;          // fixed-step methods: the step (0: the first output interval)
    int ml = -1, mu = -1;            // banded when both >= 0
    bool applyEvents = true;         // at a root: the problem's event, then a restart
    int maxCalls = 200000;           // calls of the routine before the run gives up
    int nd = -1;                     // IDASSL: leading components in derivative form (-1: all)
    bool inlineCorrector = true;     // IDASSL: INFO(20)
};

// One method routine with its arguments, set up for a start call at the
// problem's t0 (INFO words from the options, RWORK/IWORK sized by the row's
// work-size function; the instance's model kind and method number set as a
// run would). Tests may change any field between calls.
class MethodCall {
public:
    MethodCall(Session& session, const MethodEntry& method, const RunOptions& options = {});

    // One call of the routine towards tout; its result (0 or 1).
    int call(double tout);
    // INFO(1) = 0 for the next call (a restart at the current point).
    void restart() { info[krt::kInfoStart - 1] = 0; }

    Session& session;
    const krt::MethodRow& row;
    MethodEntry method;
    int neq;
    int neqtot;                        // the ODASSL routines: residual components
    double t;
    std::vector<double> y, yp;
    std::vector<double> rtol, atol;
    std::array<int, krt::kInfoWords> info{};
    IntegratorRealArgs rargs{};
    IntegratorIntArgs iargs{};
    std::vector<double> rwork;
    std::vector<int> iwork;
    int lrw = 0, liw = 0;
    int idid = 0;
    double rpar = 0.0;
    int ipar = 0;
    int ng = 0;
    DaeDimensions dims{};              // MEXX: NY1, NY2, NY3; IDASSL: NEQ, ND
    std::vector<int> jroot;            // root information (and JCROSS) of the root-finding routines
    std::vector<int> jcross;
    std::vector<double> gnew, gold;    // fixed-step methods
    int ncross = 0;
    double tGrid0 = 0.0;
};

struct RunResult {
    int result = 0;          // 1 when a call ended with result 1
    int idid = 0;            // IDID of the last call
    bool completed = false;  // the last output time was reached
    double t = 0.0;
    std::vector<double> y, yp;
    std::vector<double> outputTimes;           // output times reached
    std::vector<std::vector<double>> outputs;  // y there
    std::vector<double> roots;                 // times of IDID 4 and 14 returns
    std::vector<int> idids;                    // IDID of every call with result 0
    int calls = 0;
    int restarts = 0;
    long steps = 0;          // NST summed over restarts
    IntegratorRealArgs rargs{};
    IntegratorIntArgs iargs{};
};

// Integrates the session's problem through the output times (after t0):
// continues after warnings (IDID -1, -2, -4, -5), applies the problem's
// event and restarts at roots, stops at result 1 or another negative IDID.
RunResult run(Session& session, const MethodEntry& method, const std::vector<double>& outputTimes,
              const RunOptions& options = {});

// count equal output intervals from t0 to t1 (count times, t1 last).
std::vector<double> outputGrid(double t0, double t1, int count);

// exp(z) to order p: the growth factor of one explicit Runge-Kutta step of
// order p on y' = lambda y, with z = h lambda.
double expTaylor(double z, int p);

// The weighted end error max_i |y_i - ref_i| / (rtol |ref_i| + atol_i).
double weightedError(const std::vector<double>& y, const std::vector<double>& reference, double rtol,
                     const std::vector<double>& atolScale);

}  // namespace harness
