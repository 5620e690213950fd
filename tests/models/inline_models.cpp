// A test model translated for inline integration (model kind 3): the Van
// der Pol oscillator whose generated code solves the integrator's
// discretised equations itself. When the IDASSL step has set the inline
// corrector block's status to -1, a derivative request is an inline call:
// x holds the predicted states, xd the predicted derivatives followed by the
// step's work vector W, and the model answers with its corrected x, the
// derivative of its leading component, the corrections and its verdict. Any
// other derivative request evaluates the explicit right-hand side. The model
// asks for step events (and never requests one). The variant of the Van der
// Pol model whose damping turns NaN is translated the same way.
#include <cmath>

#include "runtime/base/thread_data.hpp"
#include "tests/models/model_support.hpp"
#include "tests/models/test_models.hpp"

namespace {

constexpr int kStates = 2;
constexpr int kValueForm = 1;         // the second state is handed over in value form
constexpr double kConverged = 1e-3;   // weighted norm of the last Newton correction
constexpr int kRequestDerivatives = 2;

using Description = void (*)(int*, int*, int*, int*, double*, double*, double*, double*, int*, int*, double*, int*,
                             void*, int*);
using Evaluation = void (*)(int*, int*, double*, double*, double*, double*, double*, int*, int*, double*, double*,
                            double*, double*, double*, int*, void*, int*);

// The entries of the Van der Pol model that a translation wraps (the plain
// one or the one whose damping turns NaN).
struct VanDerPolEntries {
    Description describe;
    Evaluation evaluate;
};

template <void (*Fill)(InterfaceBlock*)>
const VanDerPolEntries& entriesOf() {
    static const VanDerPolEntries entries = [] {
        InterfaceBlock block;
        Fill(&block);
        return VanDerPolEntries{reinterpret_cast<Description>(block.dsblockb),
                                reinterpret_cast<Evaluation>(block.dsblock)};
    }();
    return entries;
}

double plainDamping(double, const double* dp) { return dp[0]; }

// The description of the wrapped model, translated for inline integration.
template <void (*Fill)(InterfaceBlock*)>
void inlineDsblockb(int* iopt, int* info, int* sig, int* dim, double* a, double* x, double* b, double* dp, int* c,
                    int* d, double* e, int* iuser, void* f, int* ierr) {
    entriesOf<Fill>().describe(iopt, info, sig, dim, a, x, b, dp, c, d, e, iuser, f, ierr);
    if (*iopt == 2) {
        info[0] = 3;  // inline integration
        info[1] = 1;  // asks for step events
        dim[11] = kValueForm;
    }
}

// Newton's method on y' = yp + (y - y_pred) / cji for both states, with
// the Jacobian formed in every iteration.
void solveInline(krt::InlineCorrectorBlock& b, double mu, double* x, double* xd) {
    double* w = xd + kStates;
    const double cji = w[b.posCji - 1];
    const double* wt = w + (b.posWeights - 1);
    double* correction = w + (b.posCorrection - 1);
    const double yPred[kStates] = {x[0], x[1]};
    const double ypPred[kStates] = {xd[0], xd[1]};
    double y[kStates] = {x[0], x[1]};
    double yp[kStates] = {xd[0], xd[1]};
    b.status = krt::kInlineRetryMatrix;
    b.jcalc = 0;  // a new matrix in every iteration
    b.cjiOld = cji;
    for (int it = 0; it < b.maxit; ++it) {
        const double r0 = yp[0] - y[1];
        const double r1 = yp[1] - (mu * (1.0 - y[0] * y[0]) * y[1] - y[0]);
        const double a = 1.0 / cji, bb = -1.0;
        const double c = mu * 2.0 * y[0] * y[1] + 1.0, d = 1.0 / cji - mu * (1.0 - y[0] * y[0]);
        const double det = a * d - bb * c;
        if (det == 0.0 || !std::isfinite(det)) {
            b.status = krt::kInlineSingular;
            return;
        }
        const double dy0 = (d * r0 - bb * r1) / det;
        const double dy1 = (a * r1 - c * r0) / det;
        double norm = 0.0;
        for (int i = 0; i < kStates; ++i) {
            const double dy = i == 0 ? dy0 : dy1;
            y[i] -= dy;
            yp[i] = ypPred[i] + (y[i] - yPred[i]) / cji;
            norm += (dy / wt[i]) * (dy / wt[i]);
        }
        if (std::sqrt(norm / kStates) <= kConverged) {
            b.status = krt::kInlineConverged;
            break;
        }
    }
    if (b.status != krt::kInlineConverged) return;
    for (int i = 0; i < kStates; ++i) {
        x[i] = y[i];
        correction[i] = y[i] - yPred[i];
    }
    xd[0] = yp[0];  // the leading component in derivative form; the step sets the other's
}

template <void (*Fill)(InterfaceBlock*), double (*Damping)(double, const double*)>
void inlineDsblock(int* opcode, int* level, double* time, double* x, double* xd, double* u, double* dp, int* ip,
                   int* lp, double* f, double* y, double* w, double* z, double* basicD, int* basicI, void* strpar,
                   int* result) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (*opcode == kRequestDerivatives && d && d->inlineCorrector.status == -1 && x && xd) {
        *result = 0;
        solveInline(d->inlineCorrector, Damping(*time, dp), x, xd);
        return;
    }
    entriesOf<Fill>().evaluate(opcode, level, time, x, xd, u, dp, ip, lp, f, y, w, z, basicD, basicI, strpar, result);
}

}  // namespace

extern "C" void inlineVanDerPolModel(InterfaceBlock* block) {
    testmodels::fill(block, inlineDsblock<vanDerPolModel, plainDamping>, inlineDsblockb<vanDerPolModel>);
}

extern "C" void inlineNanVanDerPolModel(InterfaceBlock* block) {
    testmodels::fill(block, inlineDsblock<nanVanDerPolModel, testmodels::nanVanDerPolDamping>,
                     inlineDsblockb<nanVanDerPolModel>);
}
