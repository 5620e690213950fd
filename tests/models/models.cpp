// The hand-written test models.
#include <chrono>
#include <cmath>
#include <thread>

#include "runtime/base/protocol_codes.hpp"
#include "runtime/model/impulses.hpp"
#include "runtime/model/model_interface.hpp"
#include "tests/models/model_support.hpp"
#include "tests/models/test_models.hpp"

using testmodels::fLength;
using testmodels::setIuser;

namespace {

// Zeroes the three description arrays in full (3, 8 and 20 words), so each model sets only the
// entries it uses.
void clear(int* info, int* sig, int* dim) {
    for (int i = 0; i < 3; ++i) info[i] = 0;
    for (int i = 0; i < 8; ++i) sig[i] = 0;
    for (int i = 0; i < 20; ++i) dim[i] = 0;
}

// ---- decay and its faulty variant ----------------------------------------

void decayDescribe(int iopt, int* info, int* sig, int* dim, double* x, double* dp, int* iuser, int nParameters) {
    // Shared description of x' = lambda x: nParameters is 1 for the plain decay and 2 for the
    // faulty variant, which declares tFail as the second parameter after lambda.
    if (iopt == 2) {
        clear(info, sig, dim);
        sig[0] = 1;
        sig[2] = 1;
        sig[5] = nParameters;
        dim[0] = 1;
        dim[2] = 1;
        dim[5] = nParameters;
        // F holds one f and one y word plus the basic double record: fLength(1, 1, 0, 0, 0) = 1 +
        // 1 + 5 = 7.
        dim[8] = fLength(1, 1, 0, 0, 0);
        dim[11] = 1;
    } else if (iopt == 3) {
        blo3sx_("x", "decaying state", 1, 14);
        blo3sd_("der(x)", "derivative of x", 6, 15);
        blo3sy_("y", "output y = x", 1, 12);
        blo3pd_("lambda", "decay rate", 6, 10);
        if (nParameters > 1) blo3pd_("tFail", "time of the failure", 5, 19);
        setIuser(iuser, 1, 1, 0, 0);
    } else if (iopt == 4) {
        x[0] = 1.0;
        // With lambda = -0.5 and x(0) = 1 the state follows exp(-0.5 t).
        dp[0] = -0.5;
        blo3val(2, 1, 1.0, 0.0, 0.0, 0.0, 1);
        blo3val(1, 1, -0.5, 0.0, 0.0, 0.0, 1);
        if (nParameters > 1) {
            // tFail defaults to 0.5, the time from which faultyDsblock reports failure.
            dp[1] = 0.5;
            blo3val(1, 2, 0.5, 0.0, 0.0, 0.0, 1);
        }
    }
}

void decayEvaluate(int opcode, int* level, double* x, double* dp, double* f, double* y, int* result) {
    *result = 0;
    // An event call (opcode 5) neither evaluates nor raises the level; opcode 7 evaluates but
    // leaves the level as passed, and every other opcode raises it to 4.
    if (opcode == 5) return;
    f[0] = dp[0] * x[0];
    y[0] = x[0];
    if (opcode != 7) *level = 4;
}

void decayDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double* dp, int*, int*,
                   double*, int* iuser, void*, int* ierr) {
    *ierr = 0;
    // Passing 1 declares lambda alone, so dp has one entry.
    decayDescribe(*iopt, info, sig, dim, x, dp, iuser, 1);
}

void decayDsblock(int* opcode, int* level, double*, double* x, double*, double*, double* dp, int*, int*, double* f,
                  double* y, double*, double*, double*, int*, void*, int* result) {
    decayEvaluate(*opcode, level, x, dp, f, y, result);
}

// The decay model paced by waits: it sleeps 3 ms at every output point, as
// a model that waits for a real-time source or for I/O does.
void sleepingDecayDsblock(int* opcode, int* level, double*, double* x, double*, double*, double* dp, int*, int*,
                          double* f, double* y, double*, double*, double*, int*, void*, int* result) {
    // Only output-point requests are delayed; the evaluations between output points run without
    // waiting.
    if (*opcode == krt::kRequestOutputPoint) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    decayEvaluate(*opcode, level, x, dp, f, y, result);
}

void faultyDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double* dp, int*, int*,
                    double*, int* iuser, void*, int* ierr) {
    *ierr = 0;
    decayDescribe(*iopt, info, sig, dim, x, dp, iuser, 2);
}

void faultyDsblock(int* opcode, int* level, double* time, double* x, double*, double*, double* dp, int*, int*,
                   double* f, double* y, double*, double*, double*, int*, void*, int* result) {
    decayEvaluate(*opcode, level, x, dp, f, y, result);
    // From tFail (dp[1]) on, every call except opcode 7 reports -1, event calls included: with the
    // default 0.5 a call at t = 0.5 fails and one at t = 0.49 does not.
    if (*opcode != 7 && *time >= dp[1]) *result = -1;
}

// ---- decay with its rate as output ------------------------------------------

// x' = lambda*x with the output y = x' (the rate), so that fixing the output
// determines lambda.
void decayRateDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double* dp, int*,
                       int*, double*, int* iuser, void*, int* ierr) {
    *ierr = 0;
    decayDescribe(*iopt, info, sig, dim, x, dp, iuser, 1);
}

void decayRateDsblock(int* opcode, int* level, double*, double* x, double*, double*, double* dp, int*, int*,
                      double* f, double* y, double*, double*, double*, int*, void*, int* result) {
    decayEvaluate(*opcode, level, x, dp, f, y, result);
    // Replaces the output with the derivative f[0] = lambda x, so at x = 1 with lambda = -0.5 the
    // output is -0.5; event calls leave f unset and are skipped.
    if (*opcode != 5) y[0] = f[0];
}

// ---- Van der Pol ------------------------------------------------------------

void vdpDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double* dp, int*, int*,
                 double*, int* iuser, void*, int* ierr) {
    *ierr = 0;
    if (*iopt == 2) {
        clear(info, sig, dim);
        sig[0] = 2;
        sig[5] = 1;
        dim[0] = 2;
        dim[5] = 1;
        // No outputs, so F is fLength(2, 0, 0, 0, 0) = 2 + 5 = 7 words.
        dim[8] = fLength(2, 0, 0, 0, 0);
        dim[11] = 2;
    } else if (*iopt == 3) {
        blo3sx_("x1", "position", 2, 8);
        blo3sx_("x2", "velocity", 2, 8);
        blo3sd_("der(x1)", "", 7, 0);
        blo3sd_("der(x2)", "", 7, 0);
        blo3pd_("mu", "damping", 2, 7);
        setIuser(iuser, 2, 0, 0, 0);
    } else if (*iopt == 4) {
        // Starts at x1 = 2, x2 = 0 with damping mu = 1.
        x[0] = 2.0;
        x[1] = 0.0;
        dp[0] = 1.0;
        blo3val(2, 1, 2.0, 0.0, 0.0, 0.0, 1);
        blo3val(2, 2, 0.0, 0.0, 0.0, 0.0, 1);
        blo3val(1, 1, 1.0, 0.0, 0.0, 0.0, 1);
    }
}

void vdpDsblock(int* opcode, int* level, double*, double* x, double*, double*, double* dp, int*, int*, double* f,
                double*, double*, double*, double*, int*, void*, int* result) {
    *result = 0;
    // Returns before evaluating both on event calls and on opcode 7, leaving f unset and the level
    // as passed; the model declares no outputs, so y is never written.
    if (*opcode == 5 || *opcode == 7) return;
    f[0] = x[1];
    f[1] = dp[0] * (1.0 - x[0] * x[0]) * x[1] - x[0];
    *level = 4;
}

// ---- Van der Pol whose damping turns NaN ------------------------------------

// The Van der Pol model with a second parameter tNaN (default 0.3): from
// t = tNaN on its damping mu is NaN, and with it the derivative of x2.
constexpr double kNanTimeDefault = 0.3;

void nanVdpDsblockb(int* iopt, int* info, int* sig, int* dim, double* a, double* x, double* b, double* dp, int* c,
                    int* d, double* e, int* iuser, void* strpar, int* ierr) {
    // Reuses the plain description, then widens the parameter count to two and appends tNaN after
    // mu, so tNaN is dp[1].
    vdpDsblockb(iopt, info, sig, dim, a, x, b, dp, c, d, e, iuser, strpar, ierr);
    if (*iopt == 2) {
        sig[5] = 2;
        dim[5] = 2;
    } else if (*iopt == 3) {
        blo3pd_("tNaN", "time from which mu is NaN", 4, 25);
    } else if (*iopt == 4) {
        dp[1] = kNanTimeDefault;
        blo3val(1, 2, kNanTimeDefault, 0.0, 0.0, 0.0, 1);
    }
}

void nanVdpDsblock(int* opcode, int* level, double* time, double* x, double* xd, double* u, double* dp, int* ip,
                   int* lp, double* f, double* y, double* w, double* z, double* basicD, int* basicI, void* strpar,
                   int* result) {
    // The damping goes in as a local copy in place of dp, so the wrapped model sees NaN from tNaN
    // on while dp[0] itself keeps its value.
    double mu = testmodels::nanVanDerPolDamping(*time, dp);
    vdpDsblock(opcode, level, time, x, xd, u, &mu, ip, lp, f, y, w, z, basicD, basicI, strpar, result);
}

// ---- bouncing ball -------------------------------------------------------------

void ballDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double* dp, int*, int*,
                  double*, int* iuser, void*, int* ierr) {
    *ierr = 0;
    if (*iopt == 2) {
        clear(info, sig, dim);
        sig[0] = 2;
        sig[2] = 1;
        sig[3] = 1;
        sig[5] = 2;
        dim[0] = 2;
        dim[2] = 1;
        // The two crossing values are z[0] and z[1], which ballDsblock fills; fLength counts them
        // in F: 2 + 1 + 2 + 5 = 10.
        dim[3] = 2;  // one crossing pair
        dim[5] = 2;
        dim[8] = fLength(2, 1, 0, 2, 0);
        dim[11] = 2;
    } else if (*iopt == 3) {
        blo3sx_("h", "height", 1, 6);
        blo3sx_("v", "velocity", 1, 8);
        blo3sd_("der(h)", "", 6, 0);
        blo3sd_("der(v)", "", 6, 0);
        blo3sy_("height", "height output", 6, 13);
        blo3pd_("g", "gravity", 1, 7);
        blo3pd_("e", "restitution", 1, 11);
        // The fourth count tells the run-time of the two crossing values.
        setIuser(iuser, 2, 1, 0, 2);
    } else if (*iopt == 4) {
        x[0] = 1.0;
        x[1] = 0.0;
        dp[0] = 9.81;
        dp[1] = 0.8;
        blo3val(2, 1, 1.0, 0.0, 0.0, 0.0, 1);
        blo3val(2, 2, 0.0, 0.0, 0.0, 0.0, 1);
        blo3val(1, 1, 9.81, 0.0, 0.0, 0.0, 1);
        blo3val(1, 2, 0.8, 0.0, 0.0, 0.0, 1);
    }
}

void ballDsblock(int* opcode, int* level, double*, double* x, double*, double*, double* dp, int*, int*, double* f,
                 double* y, double*, double* z, double*, int*, void*, int* result) {
    *result = 0;
    if (*opcode == 5) {
        // At an event call a ball at or below ground that still falls is set on the ground with
        // its velocity reversed and scaled by e: v = -4 with e = 0.8 becomes 3.2. A ball at h <= 0
        // that already rises is left alone, so one impact reverses the velocity once.
        if (x[0] <= 0.0 && x[1] < 0.0) {
            x[0] = 0.0;
            x[1] = -dp[1] * x[1];
        }
        return;
    }
    f[0] = x[1];
    f[1] = -dp[0];
    y[0] = x[0];
    // Both crossing values equal the height, so they change sign together when the ball reaches
    // the ground.
    z[0] = x[0];
    z[1] = x[0];
    if (*opcode != 7) *level = 4;
}

// ---- bouncing ball whose crossing function turns NaN ---------------------------

// The bouncing ball with a third parameter tNaN (default 0.6, after the
// first bounce): from t = tNaN on the second value of its crossing pair is
// NaN (tNaN at the start time: from the first evaluation on).
constexpr double kNanCrossingTimeDefault = 0.6;

void nanBallDsblockb(int* iopt, int* info, int* sig, int* dim, double* a, double* x, double* b, double* dp, int* c,
                     int* d, double* e, int* iuser, void* strpar, int* ierr) {
    // Reuses the ball's description, widening the parameters to three so tNaN lands after g and e
    // as dp[2].
    ballDsblockb(iopt, info, sig, dim, a, x, b, dp, c, d, e, iuser, strpar, ierr);
    if (*iopt == 2) {
        sig[5] = 3;
        dim[5] = 3;
    } else if (*iopt == 3) {
        blo3pd_("tNaN", "time from which a crossing value is NaN", 4, 39);
    } else if (*iopt == 4) {
        dp[2] = kNanCrossingTimeDefault;
        blo3val(1, 3, kNanCrossingTimeDefault, 0.0, 0.0, 0.0, 1);
    }
}

void nanBallDsblock(int* opcode, int* level, double* time, double* x, double* xd, double* u, double* dp, int* ip,
                    int* lp, double* f, double* y, double* w, double* z, double* basicD, int* basicI, void* strpar,
                    int* result) {
    ballDsblock(opcode, level, time, x, xd, u, dp, ip, lp, f, y, w, z, basicD, basicI, strpar, result);
    // Only z[1] becomes NaN from tNaN (dp[2]) on while z[0] keeps the height; event calls are
    // excluded because ballDsblock returns before filling z there, and z is checked for null
    // first.
    if (*opcode != 5 && z && *time >= dp[2]) z[1] = std::nan("");
}

// ---- bouncing ball with a positive impulse ----------------------------------------

// The bounce as a positive impulse instead of a reinit: the velocity after
// it equals -e times the velocity of the impact. Mass 1, so the unit
// impulse adds directly to der(v). The workspaces of the one impulse (two
// states) live in the model.
int g_impulseNumber = 0;
double g_impactVelocity = 0.0;
// Sized for the one impulse over two states: 5 + 2 * (3 + 4) + 2 = 21 doubles.
double g_impulseDoubles[5 + 2 * (3 + 4) + 2];
int g_impulseInts[4];

void impulseBallDimensions(void* nx, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*) {
    *static_cast<int*>(nx) = 2;
}

void impulseBallDsblock(int* opcode, int* level, double*, double* x, double*, double*, double* dp, int*, int*,
                        double* f, double* y, double*, double* z, double*, int*, void*, int* result) {
    *result = 0;
    // The workspaces are handed over on every call, before PositiveImpulse uses them.
    InitI2(1, 0, g_impulseDoubles, g_impulseInts);
    // The impact velocity is captured only at event calls; later calls keep using it in the target
    // velocity -e times v at impact.
    if (*opcode == 5) g_impactVelocity = x[1];
    // Outside event calls the impulse number is 0; at event calls it is the one set by
    // fillImpulseBall (0 for impulseBallModel, 1 for wrongImpulseBallModel).
    const int number = *opcode == 5 ? g_impulseNumber : 0;
    const double p = PositiveImpulse(x[0] <= 0.0 && x[1] < 0.0, x[1], -dp[1] * g_impactVelocity, number);
    f[0] = x[1];
    f[1] = -dp[0] + p;
    y[0] = x[0];
    z[0] = x[0];
    z[1] = x[0];
    // Unlike the other models, the event call still computes f, y and z here, but it leaves the
    // level as passed, as opcode 7 does.
    if (*opcode != 7 && *opcode != 5) *level = 4;
}

void fillImpulseBall(InterfaceBlock* block, int impulseNumber) {
    testmodels::fill(block, impulseBallDsblock, ballDsblockb);
    // The dimension entry writes 2 into its first argument and touches no other.
    block->getDimensions = reinterpret_cast<KrtAnyFunction>(&impulseBallDimensions);
    // The number is a global, so the block filled last decides it for every impulse-ball block in
    // the process.
    g_impulseNumber = impulseNumber;
}

// ---- sampled model ----------------------------------------------------------------

// Own memory behind the basic double record: hold, next sample time.
void sampledDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double* dp, int*, int*,
                     double*, int* iuser, void*, int* ierr) {
    *ierr = 0;
    if (*iopt == 2) {
        clear(info, sig, dim);
        sig[0] = 1;
        sig[1] = 1;
        sig[2] = 1;
        sig[5] = 1;
        dim[0] = 1;
        dim[1] = 1;
        dim[2] = 1;
        dim[5] = 1;
        dim[8] = fLength(1, 1, 0, 0, 2);
        dim[11] = 1;
    } else if (*iopt == 3) {
        blo3sx_("x", "filtered hold", 1, 13);
        blo3sd_("der(x)", "", 6, 0);
        blo3su_("u", "sampled input", 1, 13);
        blo3sy_("hold", "held input", 4, 10);
        blo3pd_("T", "sample period", 1, 13);
        setIuser(iuser, 1, 1, 0, 0);
    } else if (*iopt == 4) {
        x[0] = 0.0;
        dp[0] = 0.1;
        blo3val(1, 1, 0.1, 0.0, 0.0, 0.0, 1);
    }
}

void sampledDsblock(int* opcode, int* level, double* time, double* x, double*, double* u, double* dp, int*, int*,
                    double* f, double* y, double*, double*, double* basicD, int*, void*, int* result) {
    *result = 0;
    // hold and next are the model's own words right after the basic double record, basicD[5] and
    // basicD[6], reserved by own = 2 in fLength(1, 1, 0, 0, 2) = 9.
    double& hold = basicD[testmodels::kBasicDoubleWords];
    double& next = basicD[testmodels::kBasicDoubleWords + 1];
    // Opcode 0 samples the input once and schedules the next sample one period later; basicD[2]
    // publishes that time.
    if (*opcode == 0) {
        hold = u[0];
        // At t = 0 with T = 0.1 the next sample is due at 0.1.
        next = *time + dp[0];
        basicD[2] = next;
    } else if (*opcode == 5) {
        // The 1e-12 slack lets an event call that lands just before the scheduled time still
        // sample: with next = 0.3 a call at t = 0.2999999999999 takes the input and moves next to
        // 0.4.
        if (*time >= next - 1e-12) {
            hold = u[0];
            next += dp[0];
        }
        // basicD[2] is rewritten at every event call, whether or not a sample was taken.
        basicD[2] = next;
        return;
    }
    // x follows the held value as a first-order lag: with hold = 1 and x = 0, x' = 1.
    f[0] = hold - x[0];
    y[0] = hold;
    if (*opcode != 7) *level = 4;
}

// ---- aliases, parameters and string parameters ------------------------------------

void aliasDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double* dp, int*, int*,
                   double*, int* iuser, void* strpar, int* ierr) {
    *ierr = 0;
    if (*iopt == 2) {
        clear(info, sig, dim);
        sig[0] = 1;
        sig[2] = 2;
        sig[4] = 1;
        sig[5] = 2;
        sig[6] = 3;  // alias declarations
        sig[7] = 4;  // alias elements
        dim[0] = 1;
        dim[2] = 2;
        dim[4] = 1;
        dim[5] = 2;
        // fLength(1, 2, 1, 0, 0) = 1 + 2 + 1 + 5 = 9 words: one state, two outputs and the one w.
        dim[8] = fLength(1, 2, 1, 0, 0);
        dim[11] = 1;
        dim[15] = 1;  // one string parameter
    } else if (*iopt == 3) {
        // Static, so the pointer written into strpar stays valid after the description returns.
        static const char* const fileName = "data.txt";
        blo3sx_("x", "state", 1, 5);
        blo3sd_("der(x)", "", 6, 0);
        blo3sy_("y1", "p1*x", 2, 4);
        blo3sy_("y2", "constant output p2", 2, 18);
        double value = 0.0;
        blo3co_(&value);
        blo3sw_("w", "x*x", 1, 3);
        int flags = 0x400;
        blo3st_(&flags);
        blo3pd_("p1", "gain", 2, 4);
        blo3pd_("p2", "offset", 2, 6);
        blo3psd_("fileName", "name of a file");
        // yNeg is declared with index 1 and sign -1, xAlias names x with sign +1, and yArr spans
        // two elements from start 0 with the same type 3.
        int type = 3, index = 1;
        short minus = -1, plus = 1;
        blo3sa_("yNeg", "negated y1", &type, &index, &minus, 4, 10);
        blo3sb_("xAlias", "alias of x", "x", &plus, 6, 10, 1);
        int ndim = 1, dims[1] = {2}, start = 0;
        blo3ta_("yArr", "outputs as array", &ndim, dims, &type, &start, &plus, 4, 16);
        // strpar may be null; when given, its first slot receives the string parameter's value.
        if (strpar) static_cast<const char**>(strpar)[0] = fileName;
        setIuser(iuser, 1, 2, 1, 0);
    } else if (*iopt == 4) {
        x[0] = 1.0;
        dp[0] = 2.0;
        dp[1] = 3.0;
        blo3val(2, 1, 1.0, 0.0, 0.0, 0.0, 1);
        blo3val(1, 1, 2.0, 0.0, 0.0, 0.0, 1);
        blo3val(1, 2, 3.0, 0.0, 0.0, 0.0, 1);
    }
}

void aliasDsblock(int* opcode, int* level, double*, double* x, double*, double*, double* dp, int*, int*, double* f,
                  double* y, double* w, double*, double*, int*, void*, int* result) {
    *result = 0;
    if (*opcode == 5) return;
    f[0] = -x[0];
    y[0] = dp[0] * x[0];
    // y2 is the constant p2, 3 by default, whatever the state.
    y[1] = dp[1];
    w[0] = x[0] * x[0];
    if (*opcode != 7) *level = 4;
}

}  // namespace

extern "C" {

void decayModel(InterfaceBlock* block) { testmodels::fill(block, decayDsblock, decayDsblockb); }

void decayRateModel(InterfaceBlock* block) { testmodels::fill(block, decayRateDsblock, decayRateDsblockb); }
void vanDerPolModel(InterfaceBlock* block) { testmodels::fill(block, vdpDsblock, vdpDsblockb); }
void bouncingBallModel(InterfaceBlock* block) { testmodels::fill(block, ballDsblock, ballDsblockb); }
void sampledModel(InterfaceBlock* block) { testmodels::fill(block, sampledDsblock, sampledDsblockb); }
void aliasModel(InterfaceBlock* block) { testmodels::fill(block, aliasDsblock, aliasDsblockb); }
void faultyModel(InterfaceBlock* block) { testmodels::fill(block, faultyDsblock, faultyDsblockb); }
// Shares decayDsblockb, so it declares the same signals and start values as the plain decay model.
void sleepingDecayModel(InterfaceBlock* block) { testmodels::fill(block, sleepingDecayDsblock, decayDsblockb); }
void nanVanDerPolModel(InterfaceBlock* block) { testmodels::fill(block, nanVdpDsblock, nanVdpDsblockb); }
void nanBallModel(InterfaceBlock* block) { testmodels::fill(block, nanBallDsblock, nanBallDsblockb); }
// The two impulse-ball models differ only in the impulse number handed to PositiveImpulse at event
// calls.
void impulseBallModel(InterfaceBlock* block) { fillImpulseBall(block, 0); }
void wrongImpulseBallModel(InterfaceBlock* block) { fillImpulseBall(block, 1); }

}  // extern "C"

// NaN from t = tNaN inclusive: with tNaN = 0.3, t = 0.3 gives NaN and t = 0.29 gives mu.
double testmodels::nanVanDerPolDamping(double t, const double* dp) { return t >= dp[1] ? std::nan("") : dp[0]; }
