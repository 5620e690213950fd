/*
 * Runs LSODE's Nordsieck step with a hook object that adds automatic switching between the Adams
 * methods (METH 1) and BDF (METH 2). The convergence hook estimates a Lipschitz constant into
 * PDEST and PDLAST, the step-factor hooks keep Adams steps inside the kSm1 stability bounds, and
 * the switched hook compares the step sizes both families could take once ICOUNT runs out.
 * Temporaries of one step (pnorm_, rate_, pdh_) live in the hooks; lasting data goes to
 * LsodarState. The iteration matrix routine can difference whole column groups of the model and
 * stores its weighted norm in PDNORM, which the test for a switch to Adams reads.
 */
#include "runtime/ode/lsodar/lsodar_step.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/integration/step_diagnostics.hpp"
#include "runtime/ode/lsode/nordsieck.hpp"

namespace krt {
namespace {

// Stability bounds of the Adams methods of orders 1 to 12 (h times the
// Lipschitz constant).
constexpr double kSm1[12] = {0.5, 0.575, 0.55, 0.45, 0.35, 0.25, 0.2, 0.15, 0.1, 0.075, 0.05, 0.025};
constexpr int kSwitchInterval = 20;   // accepted steps between switch tests
constexpr double kRatio = 5.0;        // step advantage a switch to BDF needs

// Step ratio from a normalized error: error 1, exponent 1/2 and bias 1.2 give about 0.833; the
// 1e-6 term keeps the ratio finite, near 1/(bias*1e-6), when error is 0.
double stepFactor(double error, double exponent, double bias) {
    return 1.0 / (bias * std::pow(error, exponent) + bias * 1e-6);
}

class SwitchingHooks final : public NordsieckStepHooks {
public:
    SwitchingHooks(LsodarState& w, const StepDiagnosticsHooks& diagnostics) : w_(w), diagnostics_(diagnostics) {}

    // Weighted max norm instead of LSODE's RMS norm.
    double norm(int n, const double* v, const double* wt) const override { return odeMaxNorm_(n, v, wt); }

    // Resets the switch data and derives each order's error constant as TESCO column 2 times the
    // leading ELCO coefficient; the second call leaves the Adams set in ELCO and TESCO.
    void start(LsodeState& s) override {
        w_.ICOUNT = kSwitchInterval;
        w_.IRFLAG = 0;
        w_.PDEST = 0.0;
        w_.PDLAST = 0.0;
        w_.RATIO = kRatio;
        odeMethodCoeffs_(2, s.ELCO, s.TESCO);
        for (int q = 1; q <= 5; ++q) w_.CM2[q - 1] = s.TESCO[q - 1][1] * s.ELCO[q - 1][q];
        odeMethodCoeffs_(1, s.ELCO, s.TESCO);
        for (int q = 1; q <= 12; ++q) w_.CM1[q - 1] = s.TESCO[q - 1][1] * s.ELCO[q - 1][q];
    }

    // Adams only: with pdh = |H| * PDLAST (at least 1e-6), a ratio that would put rh*pdh at or
    // above the order's bound is cut to the bound and IRFLAG set; NQ 2, pdh 0.1 and rh 10 give rh
    // 5.75.
    double boundRatio(LsodeState& s, double rh) override {
        if (s.METH == 2) return rh;
        w_.IRFLAG = 0;
        const double pdh = std::max(std::fabs(s.H) * w_.PDLAST, 1e-6);
        if (rh * pdh * 1.00001 < kSm1[s.NQ - 1]) return rh;
        w_.IRFLAG = 1;
        return kSm1[s.NQ - 1] / pdh;
    }

    // The norm of the predicted solution, the scale of the roundoff tests below.
    void predicted(const LsodeState& s, const double* yh, const double* ewt) override {
        pnorm_ = odeMaxNorm_(s.N, yh, ewt);
    }

    // rate_ is the largest ratio of successive corrections in this iteration; a correction at
    // roundoff level of pnorm_ converges at once, and the first Adams iteration otherwise never
    // converges, since it has no rate yet.
    bool converged(LsodeState& s, int m, double del, double delp) override {
        if (m == 0) rate_ = 0.0;
        if (del <= 100.0 * pnorm_ * s.UROUND) return true;
        if (m == 0 && s.METH == 1) return false;
        if (m > 0) {
            // Ratio capped at 1024, which also keeps a tiny delp from blowing it up.
            const double rm = del <= 1024.0 * delp ? del / delp : 1024.0;
            rate_ = std::max(rate_, rm);
            s.CRATE = std::max(0.2 * s.CRATE, rm);
        }
        const double dcon = del * std::min(1.0, 1.5 * s.CRATE) / (s.TESCO[s.NQ - 1][1] * s.CONIT);
        // The negated test also rejects NaN.
        if (!(dcon <= 1.0)) return false;
        // On convergence the rate over |H*EL(1)| raises the Lipschitz estimate; PDLAST keeps the
        // last nonzero one.
        w_.PDEST = std::max(w_.PDEST, rate_ / std::fabs(s.H * s.EL[0]));
        if (w_.PDEST != 0.0) w_.PDLAST = w_.PDEST;
        return true;
    }

    void iterationFailed(const LsodeState& s, double told, const double* ewt, const double* acor) override {
        // Diagnostics code 2 marks a failed iteration; the error test below reports 1 for a
        // rejected step and 0 for a passed one.
        reportStepRow(diagnostics_, told, s.H, s.NQ, 2, s.N, ewt, acor, 0.0, 0.0, 0);
    }

    void errorTested(const LsodeState& s, double told, const double* ewt, const double* acor, double dsm) override {
        const double tesco = s.TESCO[s.NQ - 1][1];
        reportStepRow(diagnostics_, told, s.H, s.NQ, dsm > 1.0 ? 1 : 0, s.N, ewt, acor, dsm, 1.0 / tesco, 0);
    }

    bool switched(LsodeState& s, const double* yh, const double* ewt, double dsm, double& rh) override {
        w_.MUSED = s.METH;
        w_.ICOUNT -= 1;
        // ICOUNT starts at 20, so the 21st call tests; after a test that does not switch, ICOUNT
        // stays negative and every later call tests again.
        if (w_.ICOUNT >= 0) return false;
        return s.METH == 1 ? toBdf(s, yh, ewt, dsm, rh) : toAdams(s, yh, ewt, dsm, rh);
    }

    void limitFactors(LsodeState& s, double& rhup, double& rhsm, double& rhdn) override {
        if (s.METH == 2) return;
        // Adams only: each candidate factor (order up, same, down) is capped by that order's
        // stability bound; pdh_ is kept for tenPercentRule and PDEST restarts for the next step.
        pdh_ = std::max(std::fabs(s.H) * w_.PDLAST, 1e-6);
        if (s.L < s.LMAX) rhup = std::min(rhup, kSm1[s.L - 1] / pdh_);
        rhsm = std::min(rhsm, kSm1[s.NQ - 1] / pdh_);
        if (s.NQ > 1) rhdn = std::min(rhdn, kSm1[s.NQ - 2] / pdh_);
        w_.PDEST = 0.0;
    }

    // BDF always passes; Adams only when the new order's bound is not exceeded.
    bool tenPercentRule(const LsodeState& s, double rh, int newq) const override {
        return s.METH == 2 || rh * pdh_ * 1.00001 < kSm1[newq - 1];
    }

private:
    // Adams active: would BDF take a step at least RATIO times longer?
    bool toBdf(LsodeState& s, const double* yh, const double* ewt, double dsm, double& rh) {
        // BDF orders stop at 5.
        if (s.NQ > 5) return false;
        double rh2;
        int nqm2;
        // The ratio comparison needs an error above roundoff and a nonzero Lipschitz estimate.
        if (dsm > 100.0 * pnorm_ * s.UROUND && w_.PDEST != 0.0) {
            const double exsm = 1.0 / s.L;
            double rh1 = stepFactor(dsm, exsm, 1.2);
            double rh1it = 2.0 * rh1;
            const double pdh = w_.PDLAST * std::fabs(s.H);
            // When stability matters Adams' factor is the stability bound; otherwise rh1it = 2*rh1
            // leaves rh1 unchanged in the min.
            if (pdh * rh1 > 0.00001) rh1it = kSm1[s.NQ - 1] / pdh;
            rh1 = std::min(rh1, rh1it);
            // Above BDF's top order the BDF error comes from history column MXORDS+2 scaled by
            // CM2; at the same order the Adams error is converted by the ratio of error constants.
            if (s.NQ > w_.MXORDS) {
                nqm2 = w_.MXORDS;
                const double dm2 = odeMaxNorm_(s.N, yh + (w_.MXORDS + 1) * s.NYH, ewt) / w_.CM2[w_.MXORDS - 1];
                rh2 = stepFactor(dm2, 1.0 / (w_.MXORDS + 1), 1.2);
            } else {
                nqm2 = s.NQ;
                const double dm2 = dsm * (w_.CM1[s.NQ - 1] / w_.CM2[s.NQ - 1]);
                rh2 = stepFactor(dm2, exsm, 1.2);
            }
            // Switch only when BDF's factor is RATIO times Adams': rh1 = 0.3 needs rh2 of at least
            // 1.5; NaN never switches.
            if (!(rh2 >= w_.RATIO * rh1)) return false;
        } else {
            // Error estimates at round-off level: switch only when the step
            // was held back by the stability bound.
            if (w_.IRFLAG == 0) return false;
            // Held back at roundoff level, BDF gets ratio 2.
            rh2 = 2.0;
            nqm2 = std::min(s.NQ, w_.MXORDS);
        }
        // A switch returns its step ratio, takes MITER from JTYP, clears PDLAST and restarts the
        // count.
        rh = rh2;
        w_.ICOUNT = kSwitchInterval;
        s.METH = 2;
        s.MITER = w_.JTYP;
        w_.PDLAST = 0.0;
        s.NQ = nqm2;
        s.L = s.NQ + 1;
        return true;
    }

    // BDF active: would Adams take a step at least as long, above round-off?
    bool toAdams(LsodeState& s, const double* yh, const double* ewt, double dsm, double& rh) {
        const double exsm = 1.0 / s.L;
        int nqm1;
        double exm1, dm1;
        // Above MXORDN the Adams error comes from history column MXORDN+2 scaled by CM1.
        if (w_.MXORDN < s.NQ) {
            nqm1 = w_.MXORDN;
            exm1 = 1.0 / (w_.MXORDN + 1);
            dm1 = odeMaxNorm_(s.N, yh + (w_.MXORDN + 1) * s.NYH, ewt) / w_.CM1[w_.MXORDN - 1];
        } else {
            nqm1 = s.NQ;
            exm1 = exsm;
            dm1 = dsm * (w_.CM2[s.NQ - 1] / w_.CM1[s.NQ - 1]);
        }
        double rh1 = stepFactor(dm1, exm1, 1.2);
        double rh1it = 2.0 * rh1;
        // The iteration matrix's measured norm stands in for the Lipschitz constant.
        const double pdh = w_.PDNORM * std::fabs(s.H);
        if (pdh * rh1 > 0.00001) rh1it = kSm1[nqm1 - 1] / pdh;
        rh1 = std::min(rh1, rh1it);
        const double rh2 = stepFactor(dsm, exsm, 1.2);
        // With RATIO at 5 this asks rh1 >= rh2: Adams at least as long.
        if (!(rh1 * w_.RATIO >= 5.0 * rh2)) return false;
        const double alpha = std::max(0.001, rh1);
        // The Adams error projected to the new step must exceed 1000 roundoff units of pnorm_;
        // below that the estimate is noise.
        dm1 = std::pow(alpha, exm1) * dm1;
        if (dm1 <= 1000.0 * s.UROUND * pnorm_) return false;
        rh = rh1;
        w_.ICOUNT = kSwitchInterval;
        s.METH = 1;
        // Adams uses functional iteration.
        s.MITER = 0;
        w_.PDLAST = 0.0;
        s.NQ = nqm1;
        s.L = s.NQ + 1;
        return true;
    }

    LsodarState& w_;
    const StepDiagnosticsHooks& diagnostics_;
    double pnorm_ = 0.0;
    double rate_ = 0.0;
    double pdh_ = 0.0;
};

// Row map entry of one column group: a 64-bit type and its int map.
struct RowMap {
    // Type 0: map[row] is the 1-based column of that row's entry, or 0. Type 1: a record count,
    // then per record a 1-based column, a row count and the 1-based rows.
    std::int64_t type;
    const std::int32_t* map;
};
// Must match the 16-byte entries of the model's map table.
static_assert(sizeof(RowMap) == 16);

// Full difference quotients with one evaluation per column group of the
// model (when it has fewer groups than states).
int groupedColumns(LsodeState& s, double* y, const double* ewt, double* ftem, const double* savf, double* p,
                   double r0, double hl0, const NordsieckCallbacks& cb) {
    // Returns 0 with p untouched when the context, the grouping data or a group count in 1..n-1 is
    // absent.
    if (!cb.ctx) return 0;
    const ColumnGroups& b = cb.ctx->columnGroups;
    if (!b.list || !b.rowMaps || !b.saved) return 0;
    const int n = s.N;
    const std::int32_t* list = b.list;
    // list: the group count, then per group its column count and 1-based columns.
    const int groups = list[0];
    if (groups <= 0 || groups >= n) return 0;
    const RowMap* maps = static_cast<const RowMap*>(b.rowMaps);
    double* base = b.saved;
    const double srur = std::sqrt(s.UROUND);
    // Only mapped entries are written, so p (column-major) starts at zero; base keeps y to restore
    // each group.
    std::fill(p, p + n * n, 0.0);
    std::copy(y, y + n, base);
    auto entry = [&](int row, int column) {
        // Entry -hl0 * (df_row / dy_column), with the column's actual increment.
        p[column * n + row] = (ftem[row] - savf[row]) * (-hl0 / (y[column] - base[column]));
    };
    const std::int32_t* at = list + 1;
    int result = 1;
    for (int group = 0; group < groups && result == 1; ++group) {
        const int count = *at++;
        const std::int32_t* columns = at;
        at += count;
        for (int k = 0; k < count; ++k) {
            const int c = columns[k] - 1;
            // Every column of a group is perturbed for one f call, by max(sqrt(UROUND)*|y|,
            // r0/ewt) with ewt already inverted.
            y[c] += std::max(srur * std::fabs(y[c]), r0 / ewt[c]);
        }
        double t = s.TN;
        // A failing f or an unknown map type yields -1 and ends the loop.
        if (cb.f(cb.info, &t, y, ftem) != 0) {
            result = -1;
        } else if (maps[group].type == 0) {
            for (int row = 0; row < n; ++row)
                if (maps[group].map[row] > 0) entry(row, maps[group].map[row] - 1);
        } else if (maps[group].type == 1) {
            const std::int32_t* q = maps[group].map;
            const int records = *q++;
            for (int r = 0; r < records; ++r) {
                const int column = *q++ - 1;
                const int rows = *q++;
                for (int k = 0; k < rows; ++k) entry(*q++ - 1, column);
            }
        } else {
            result = -1;
        }
        // Restores the group's columns exactly from base before the next group.
        for (int k = 0; k < count; ++k) y[columns[k] - 1] = base[columns[k] - 1];
        if (result == 1) s.NFE += 1;
    }
    if (result < 0) nordsieckEvaluationMode(cb, 0);
    return result;
}

void measured(LsodeState& s, const double* p, int ld, int ml, int mu, bool band, const double* ewt, double hl0,
              const NordsieckCallbacks& cb) {
    if (!cb.ctx || !cb.ctx->state) return;
    // PDNORM = weighted norm / |hl0|; the context's record must be an LsodarRecord.
    const double norm = band ? lsodarMatNormBand_(s.N, p, ld, ml, mu, ewt) : lsodarMatNormFull_(s.N, p, ewt);
    methodState<LsodarRecord>(*cb.ctx).roots.PDNORM = norm / std::fabs(hl0);
}

const NordsieckMatrixOptions kLsodarMatrix = {&odeMaxNorm_, 1, &groupedColumns, &measured};

}  // namespace

int lsodarStep_(LsodeState& s, LsodarState& w, double* y, double* yh, double* ewt, double* savf, double* acor,
                double* wm, int* iwm, const NordsieckCallbacks& cb, NordsieckMatrixRoutine pjac,
                NordsieckSolveRoutine slvs) {
    // The hooks live for this one step; what must outlast it is in w.
    SwitchingHooks hooks(w, cb.ctx->diagnostics);
    return lsodeStep_(s, y, yh, ewt, savf, acor, wm, iwm, cb, pjac, slvs, &hooks);
}

int lsodarJac_(LsodeState& s, double* y, double* yh, double* ewt, double* ftem, double* savf, double* wm, int* iwm,
               const NordsieckCallbacks& cb) {
    return nordsieckMatrix(s, y, yh, ewt, ftem, savf, wm, iwm, cb, kLsodarMatrix);
}

// For n = 1, A = 2 and W = 3: (2/3) * 3 = 2.
double lsodarMatNormFull_(int n, const double* a, const double* w) {
    double an = 0.0;
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < n; ++j) sum += std::fabs(a[j * n + i]) / w[j];
        an = std::max(an, sum * w[i]);
    }
    return an;
}

double lsodarMatNormBand_(int n, const double* a, int nra, int ml, int mu, const double* w) {
    double an = 0.0;
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        // Band layout: A(i,j) sits at row i-j+mu of column j, and j stays within the band.
        for (int j = std::max(i - ml, 0); j <= std::min(i + mu, n - 1); ++j)
            sum += std::fabs(a[j * nra + (i - j + mu)]) / w[j];
        an = std::max(an, sum * w[i]);
    }
    return an;
}

}  // namespace krt
