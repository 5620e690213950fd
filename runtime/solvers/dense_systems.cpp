#include "runtime/solvers/dense_systems.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/lapack.hpp"

namespace krt {

namespace {

constexpr double kMachineEpsilon = 2.220446049250313e-16;
constexpr double kLargest = 1.7976931348623157e308;  // magnitudes from here on count as overflow
constexpr int kUnitStride = 1;
constexpr int kOneColumn = 1;
// dlaic1 jobs: estimate of the largest and of the smallest singular value.
constexpr int kLargestSingularValue = 1;
constexpr int kSmallestSingularValue = 2;
#if defined(KRT_VARIANT_ALTIVEX)
constexpr int kAcceptedReportLevel = 80;  // flag word from which accepted singular systems are reported
#else
constexpr int kAcceptedReportBit = 0x1000;
#endif
constexpr int kNameCut = 140;  // characters of a name in reports
constexpr int kMessageSize = 320;

inline double& at(double* a, int lda, int i, int j) { return a[(i - 1) + static_cast<long>(j - 1) * lda]; }

bool nonFinite(double v) { return std::isnan(v) || std::fabs(v) >= kLargest; }

void infoMessage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void infoMessage(const char* fmt, ...) {
    char text[kMessageSize];
    va_list args;
    va_start(args, fmt);
    vsnprintfC(text, sizeof text, fmt, args);
    va_end(args);
    KorvaneMessageKorvane(text);
}

// A name cut to kNameCut characters, "..." behind when it was longer.
struct CutName {
    const char* name;
    const char* more;
};
CutName cutName(const char* const* names, int i) {
    const char* name = (names && names[i]) ? names[i] : "";
    return {name, std::strlen(name) > static_cast<std::size_t>(kNameCut) ? "..." : ""};
}

bool validSize(int n, int lda) { return n >= 0 && lda >= std::max(1, n); }

// Copies the n-by-n matrix a (leading dimension lda) into dst (leading dimension n).
void copyMatrix(const double* a, int lda, int n, double* dst) {
    for (int j = 0; j < n; ++j) std::memcpy(dst + static_cast<long>(j) * n, a + static_cast<long>(j) * lda, sizeof(double) * n);
}

// y -= A x with the caller's matrix.
void subtractProduct(const double* a, int lda, int n, const double* x, double* y) {
    const double minusOne = -1.0, one = 1.0;
    dgemv_("N", &n, &n, &minusOne, a, &lda, x, &kUnitStride, &one, y, &kUnitStride, 1);
}

// Incremental rank estimate of the triangle R (leading dimension ldr) after a
// pivoted QR. Returns the count k where the smallest singular value falls
// below stopRatio times the largest; tolRank (when asked) counts the leading
// columns whose estimate stays at or above tolRatio times the largest. A zero
// leading diagonal is rank 0: every column would otherwise pass with both
// estimates 0. xmin and xmax hold n doubles each.
int estimateRank(double* r, int ldr, int n, double stopRatio, double tolRatio, int* tolRank, double* xmin,
                 double* xmax) {
    const double d = std::fabs(r[0]);
    int k = (d != 0.0) ? 1 : 0;  // NaN counts as non-zero
    if (tolRank) *tolRank = k;
    if (k == 0) return 0;
    double smin = d, smax = d;
    xmin[0] = 1.0;
    xmax[0] = 1.0;
    while (k < n) {
        const int col = k + 1;
        double sminpr, s1, c1, smaxpr, s2, c2;
        dlaic1_(&kSmallestSingularValue, &k, xmin, &smin, &at(r, ldr, 1, col), &at(r, ldr, col, col), &sminpr, &s1,
                &c1);
        dlaic1_(&kLargestSingularValue, &k, xmax, &smax, &at(r, ldr, 1, col), &at(r, ldr, col, col), &smaxpr, &s2,
                &c2);
        if (sminpr < smaxpr * stopRatio) break;
        if (tolRank && sminpr >= smaxpr * tolRatio && *tolRank == k) ++*tolRank;
        for (int i = 0; i < k; ++i) {
            xmin[i] *= s1;
            xmax[i] *= s2;
        }
        xmin[k] = c1;
        xmax[k] = c2;
        smin = sminpr;
        smax = smaxpr;
        ++k;
    }
    return k;
}

// Minimum-norm completion after the triangular factor of rank r: the solve of
// the leading triangle, the RZ reflections, and the column permutation undone
// on x and on the flags together. marks holds n doubles.
void solveTriangleAndPermute(double* r, int ldr, int n, int rank, const int* jpvt, const double* rzTau, double* x,
                             int* flags, double* marks) {
    if (rank > 0) {
        const double one = 1.0;
        dtrsm_("L", "U", "N", "N", &rank, &kOneColumn, &one, r, &ldr, x, &n, 1, 1, 1, 1);
        if (rank < n) {
            const int m = n - rank + 1;
            for (int i = 1; i <= rank; ++i)
                dlatzm_("L", &m, &kOneColumn, &at(r, ldr, i, rank + 1), &ldr, &rzTau[i - 1], &x[i - 1], &x[rank], &n,
                        marks, 1);
        }
    }
    // x := P x, following the cycles of the permutation.
    for (int i = 0; i < n; ++i) marks[i] = 0.0;
    for (int i = 1; i <= n; ++i) {
        if (marks[i - 1] != 0.0 || jpvt[i - 1] == i) continue;
        int k = i;
        double t1 = x[k - 1];
        int f1 = flags[k - 1];
        double t2 = x[jpvt[k - 1] - 1];
        int f2 = flags[jpvt[k - 1] - 1];
        for (;;) {
            x[jpvt[k - 1] - 1] = t1;
            flags[jpvt[k - 1] - 1] = f1;
            marks[k - 1] = 1.0;
            t1 = t2;
            f1 = f2;
            k = jpvt[k - 1];
            t2 = x[jpvt[k - 1] - 1];
            f2 = flags[jpvt[k - 1] - 1];
            if (jpvt[k - 1] == i) break;
        }
        x[i - 1] = t1;
        flags[i - 1] = f1;
        marks[k - 1] = 1.0;
    }
}

// The regions of vtrlqr5_'s dwork (n*n + 6n doubles).
struct Work {
    double* factors;   // n*n, leading dimension n
    double* tau;       // Householder scalars; start of the condition-estimate workspace (4n)
    double* qrWork;    // 3n for the pivoted QR; afterwards the RZ scalars (n)
    double* vecSmall;  // smallest-singular-vector estimate; residual; one-column workspace
    double* vecLarge;  // largest-singular-vector estimate; saved right-hand side
    double* rowScale;
    double* colScale;
};
Work splitWork(double* dwork, int n) {
    double* base = dwork + static_cast<long>(n) * n;
    return {dwork, base, base + n, base + 2 * n, base + 3 * n, base + 4 * n, base + 5 * n};
}

void applyScaling(double* a, int n, int scaling, const double* r, const double* c) {
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            double& v = a[i + static_cast<long>(j) * n];
            if (scaling == (kStateRowsScaled | kStateColumnsScaled)) v = c[j] * r[i] * v;
            else if (scaling == kStateRowsScaled) v = r[i] * v;
            else if (scaling == kStateColumnsScaled) v = c[j] * v;
        }
    }
}

struct Factorisation {
    int precisionRank = -1;  // -1: no rank decision in this call
};

// Step 2 of a pass: fills dwork, iwork and the state word with LU or QR/RZ factors.
void factorise(int mode, const double* a, int lda, int n, double tol, int* iwork, const Work& w, int* flags,
               int* state, bool restarted, Factorisation& f) {
    copyMatrix(a, lda, n, w.factors);
    int scaling = 0;
    bool zeroLine = false;
    int info = 0;
    if (mode & kModeEquilibrate) {
        double rowcnd = 0, colcnd = 0, amax = 0;
        dgeequ_(&n, &n, w.factors, &n, w.rowScale, w.colScale, &rowcnd, &colcnd, &amax, &info);
        if (info == 0) {
            char equed = 'N';
            dlaqge_(&n, &n, w.factors, &n, w.rowScale, w.colScale, &rowcnd, &colcnd, &amax, &equed, 1);
            if (equed == 'R') scaling = kStateRowsScaled;
            else if (equed == 'C') scaling = kStateColumnsScaled;
            else if (equed == 'B') scaling = kStateRowsScaled | kStateColumnsScaled;
        } else {
            zeroLine = true;  // a zero row or column: QR on the unscaled matrix
        }
    }
    if (!(mode & kModeSkipLu) && !zeroLine) {
        const double anorm = dlange_("1", &n, &n, w.factors, &n, w.tau, 1);
        dgetrf_(&n, &n, w.factors, &n, iwork, &info);
        if (info == 0 && std::isfinite(anorm)) {  // a non-finite norm is no valid condition-estimate input
            double rcond = 0.0;
            dgecon_("1", &n, w.factors, &n, &anorm, &rcond, w.tau, flags, &info, 1);
            if (rcond > tol) {
                *state = scaling + kStateLuFactors;
                return;
            }
        }
        copyMatrix(a, lda, n, w.factors);
        applyScaling(w.factors, n, scaling, w.rowScale, w.colScale);
    }
    if (zeroLine) {
        copyMatrix(a, lda, n, w.factors);
        scaling = 0;
    }
    for (int i = 0; i < n; ++i) iwork[i] = 0;  // every column free
    dgeqpf_(&n, &n, w.factors, &n, iwork, w.tau, w.qrWork, &info);
    int rank = 0;
    if (restarted) {
        rank = f.precisionRank;
    } else {
        f.precisionRank = estimateRank(w.factors, n, n, kMachineEpsilon, tol, &rank, w.vecSmall, w.vecLarge);
    }
    if (rank > 0 && rank < n) dtzrqf_(&rank, &n, w.factors, &n, w.qrWork, &info);
    *state = scaling + kStateQrFactors;
    iwork[n] = rank;
}

// Step 5: solve with the held factors; x is scaled on entry and unscaled on return.
int solveWithFactors(int n, int* iwork, const Work& w, int* flags, int state, double* x) {
    int result = kSolved;
    int info = 0;
    if ((state & kStateFactorMask) == kStateLuFactors) {
        dgetrs_("N", &n, &kOneColumn, w.factors, &n, iwork, x, &n, &info, 1);
        for (int i = 0; i < n; ++i) flags[i] = 0;  // also clears the condition estimate's workspace
    } else {
        result = kSingularAccepted;
        for (int i = 0; i < n; ++i) flags[i] = 0;
        dorm2r_("L", "T", &n, &kOneColumn, &n, w.factors, &n, w.tau, x, &n, w.vecSmall, &info, 1, 1);
        const int rank = std::clamp(iwork[n], 0, n);
        if (rank >= n) result = kSolved;
        for (int i = rank; i < n; ++i) {
            flags[i] = 1;
            x[i] = 0.0;
        }
        solveTriangleAndPermute(w.factors, n, n, rank, iwork, w.qrWork, x, flags, w.vecSmall);
    }
    if (state & kStateColumnsScaled)
        for (int i = 0; i < n; ++i) x[i] *= w.colScale[i];
    return result;
}

bool neverReject(const int* options) { return options && options[2] != 0; }

// The singular-but-accepted report is printed only on request.
bool acceptedReportWanted(const int* reportSwitch, const int* flagWord) {
    if (!reportSwitch || *reportSwitch != 1 || !flagWord) return false;
#if defined(KRT_VARIANT_ALTIVEX)
    return *flagWord >= kAcceptedReportLevel;
#else
    return (*flagWord & kAcceptedReportBit) != 0;
#endif
}

int textLength(const char* text) { return static_cast<int>(std::strlen(text)); }

void printWarningLine(const char* text) { krt::printToKind(KRT_WARNING, text); }

void printTimeLine(const char* label, const double* time) {
    krt::printNameReal(KRT_WARNING, label, time ? *time : 0.0, textLength(label));
}

void printSystemLine(int system, const char* equationText) {
    if (equationText) {
        char line[kMessageSize];
        snprintfC(line, sizeof line, "...    Linear system of equations: %.50s", equationText);
        printWarningLine(line);
    } else {
        static const char label[] = "...    Linear system of equations number =";
        krt::printNameInteger(KRT_WARNING, label, system, textLength(label));
    }
}

// The unknowns flagged as not uniquely computed: by name and value, or by index.
void printFlaggedUnknowns(int n, const int* flags, const double* x, const char* const* names) {
    if (names) {
        printWarningLine("... Variables which cannot be uniquely computed:");
        for (int i = 0; i < n; ++i) {
            if (flags[i] != 1) continue;
            const CutName name = cutName(names, i);
            char label[kMessageSize];
            snprintfC(label, sizeof label, "%.140s%s =", name.name, name.more);
            krt::printNameReal(KRT_WARNING, label, x[i], textLength(label));
        }
        return;
    }
    printWarningLine("...    Variables X(i) which cannot be uniquely computed:");
    for (int i = 0; i < n; ++i)
        if (flags[i] == 1) krt::printNameInteger(KRT_INFO, "...", i + 1, 3);
}

// The common body of the vtrli2_ to vtrli5_ entries.
void solveAndReport(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
                    const double* x0, const double* time, const int* reportSwitch, const int* flagWord, double* dwork,
                    int* iwork, int* state, const char* const* names, int* errorFlag, const int* options,
                    const double* residualScale, const char* equationText) {
    *errorFlag = 0;
    const double tol = (options && options[0] != 0) ? kLargeRankTolerance : kRankTolerance;
    const bool valid = validSize(*n, *lda);
    int* flags = iwork + (valid ? *n : 0) + 1;
    int result = kSolved;
    vtrlqr5_(mode, a, lda, n, x, x0, &tol, iwork, dwork, flags, state, &result, systemNumber, names, options,
             residualScale);
    if (result == kSolved) return;
    if (result == kSingularAccepted && !acceptedReportWanted(reportSwitch, flagWord)) return;
    const int system = systemNumber ? *systemNumber : 0;
    if (result == kSingularAccepted) printTimeLine("... System of equations is singular at Time =", time);
    else printTimeLine("LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME =", time);
    printSystemLine(system, equationText);
    if (valid) printFlaggedUnknowns(*n, flags, x, names);
    if (result == kSingularAccepted) {
        printWarningLine("... Simulation continues with minimum norm solution.");
    } else {
        printWarningLine("... NOT ACCEPTING SINCE TOO LARGE RESDIUAL");
        *errorFlag = 1;
    }
}

}  // namespace

}  // namespace krt

using namespace krt;

extern "C" {

int vtrlqr5_(const int* mode, const double* a, const int* lda, const int* nArg, double* x, const double* x0,
             const double* rankTolerance, int* iwork, double* dwork, int* flags, int* state, int* result,
             const int* systemNumber, const char* const* names, const int* options, const double* residualScale) {
    *result = kSolved;
    const int n = *nArg;
    const int system = systemNumber ? *systemNumber : 0;
    if (!validSize(n, *lda)) {
        infoMessage("Linear system %d has invalid dimensions: n = %d, leading dimension = %d", system, n, *lda);
        *result = kRejected;
        return 0;
    }
    if (n == 0) return 0;
    const double tol = *rankTolerance;
    for (int i = 0; i < n; ++i)
        if (nonFinite(x[i])) infoMessage("Rhs component %d of system %d is %e", i + 1, system, x[i]);

    const Work w = splitWork(dwork, n);
    Factorisation f;
    bool restarted = false;
    for (;;) {  // one pass, restarted at most once with the precision rank
        *result = kSolved;
        if ((*state & kStateFactorMask) == 0) factorise(*mode, a, *lda, n, tol, iwork, w, flags, state, restarted, f);
        const bool rankDeficient = (*state & kStateFactorMask) == kStateQrFactors && iwork[n] < n;
        if (rankDeficient) {
            std::memcpy(w.vecLarge, x, sizeof(double) * n);
            if (x0) subtractProduct(a, *lda, n, x0, x);
        }
        if (*state & kStateRowsScaled)
            for (int i = 0; i < n; ++i) x[i] *= w.rowScale[i];
        *result = solveWithFactors(n, iwork, w, flags, *state, x);

        if (!rankDeficient) {
            for (int i = 0; i < n; ++i) {
                if (!nonFinite(x[i])) continue;
                if (names) {
                    const CutName name = cutName(names, i);
                    infoMessage("In system %d %.140s%s = %e", system, name.name, name.more, x[i]);
                } else {
                    infoMessage("Solution component %d of system %d is %e", i + 1, system, x[i]);
                }
                if (!neverReject(options)) *result = kRejected;
            }
            return 0;
        }

        // Residual of the rank-deficient solve with the caller's matrix.
        const double* saved = w.vecLarge;
        double* residual = w.vecSmall;
        std::memcpy(residual, saved, sizeof(double) * n);
        if (x0) subtractProduct(a, *lda, n, x0, residual);
        subtractProduct(a, *lda, n, x, residual);
#if defined(KRT_VARIANT_ALTIVEX)
        (void)residualScale;
#else
        double bound = tol;
        if (residualScale && *residualScale >= 0.0) {
            double sumB = 0.0, sumX0 = 0.0;
            for (int i = 0; i < n; ++i) {
                sumB += std::fabs(saved[i]);
                if (x0) sumX0 += std::fabs(x0[i]);
            }
            bound = std::max(bound, *residualScale * std::min(1.0, sumB / (tol + sumX0)) * 0.001);
        }
#endif
        bool restart = false;
        for (int i = 0; i < n; ++i) {
#if defined(KRT_VARIANT_ALTIVEX)
            const double limit = tol;
#else
            const double limit = (std::fabs(saved[i]) + 1.0) * bound * 0.5;
#endif
            if (std::fabs(residual[i]) <= limit) continue;  // a NaN residual fails
            if (!restarted && f.precisionRank > iwork[n]) {
                restart = true;
                break;
            }
            infoMessage("Residual component %d of system %d is %e", i + 1, system, residual[i]);
            if (!neverReject(options)) *result = kRejected;
        }
        if (restart) {
            std::memcpy(x, saved, sizeof(double) * n);
            *state = 0;
            restarted = true;
            continue;
        }
        if (x0)
            for (int i = 0; i < n; ++i) x[i] += x0[i];
        return 0;
    }
}

int vtrlqr_(const int* mode, double* a, const int* ldaArg, const int* nArg, double* x, const double* rankTolerance,
            int* flags, double* dwork, int* pivots, int* result) {
    *result = kSolved;
    const int n = *nArg, lda = *ldaArg;
    if (!validSize(n, lda)) {
        infoMessage("Linear system has invalid dimensions: n = %d, leading dimension = %d", n, lda);
        *result = kRejected;
        return 0;
    }
    for (int i = 0; i < n; ++i) flags[i] = 0;
    if (n == 0 || (*mode != 0 && *mode != 1)) return 0;
    const double tol = *rankTolerance;
    int info = 0;
    if (*mode == 0) {
        copyMatrix(a, lda, n, dwork);
        double* work = dwork + static_cast<long>(n) * n;
        const double anorm = dlange_("1", &n, &n, dwork, &n, work, 1);
        dgetrf_(&n, &n, dwork, &n, pivots, &info);
        if (info == 0 && std::isfinite(anorm)) {
            double rcond = 0.0;
            dgecon_("1", &n, dwork, &n, &anorm, &rcond, work, pivots + n, &info, 1);
            if (rcond > tol) {
                dgetrs_("N", &n, &kOneColumn, dwork, &n, pivots, x, &n, &info, 1);
                return 0;
            }
        }
    }
    // QR in place on the caller's matrix: scalars in dwork(1..n), workspace behind.
    *result = kSingularAccepted;
    double* tau = dwork;
    double* vecSmall = dwork + n;
    double* vecLarge = dwork + 2 * n;
    double* rzTau = dwork + 3 * n;
    for (int i = 0; i < n; ++i) pivots[i] = 0;
    dgeqpf_(&n, &n, a, &lda, pivots, tau, dwork + n, &info);
    dorm2r_("L", "T", &n, &kOneColumn, &n, a, &lda, tau, x, &n, vecSmall, &info, 1, 1);
    // One threshold here: the rank ends at the first column below the tolerance.
    const int rank = estimateRank(a, lda, n, tol, tol, nullptr, vecSmall, vecLarge);
    if (rank >= n) *result = kSolved;
    for (int i = rank; i < n; ++i) {
        if (!(std::fabs(x[i]) <= tol)) {  // inconsistent (or not finite): no solution
            *result = kRejected;
            return 0;
        }
        flags[i] = 1;
        x[i] = 0.0;
    }
    if (rank > 0) {
        if (rank < n) dtzrqf_(&rank, &n, a, &lda, rzTau, &info);
        solveTriangleAndPermute(a, lda, n, rank, pivots, rzTau, x, flags, vecSmall);
    }
    return 0;
}

#if defined(KRT_VARIANT_ALTIVEX)

int vtrli5_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* x0, const double* time, const int* reportSwitch, const int* flagWord, double* dwork,
            int* iwork, int* state, const char* const* names, int* errorFlag, const int* options) {
    solveAndReport(systemNumber, mode, a, lda, n, x, x0, time, reportSwitch, flagWord, dwork, iwork, state, names,
                   errorFlag, options, nullptr, nullptr);
    return 0;
}

int vtrli3_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* time, const int* reportSwitch, const int* flagWord, double* dwork, int* iwork, int* state,
            int* errorFlag) {
    solveAndReport(systemNumber, mode, a, lda, n, x, nullptr, time, reportSwitch, flagWord, dwork, iwork, state,
                   nullptr, errorFlag, nullptr, nullptr, nullptr);
    return 0;
}

#else

int vtrli5_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* x0, const double* time, const int* reportSwitch, const int* flagWord, double* dwork,
            int* iwork, int* state, const char* const* names, int* errorFlag, const int* options,
            const double* residualScale, const char* equationText) {
    solveAndReport(systemNumber, mode, a, lda, n, x, x0, time, reportSwitch, flagWord, dwork, iwork, state, names,
                   errorFlag, options, residualScale, equationText);
    return 0;
}

int vtrli3_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* time, const int* reportSwitch, const int* flagWord, double* dwork, int* iwork, int* state,
            const char* const* names, int* errorFlag) {
    solveAndReport(systemNumber, mode, a, lda, n, x, nullptr, time, reportSwitch, flagWord, dwork, iwork, state,
                   names, errorFlag, nullptr, nullptr, nullptr);
    return 0;
}

int vtrli2_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* time, const int* reportSwitch, const int* flagWord, double* dwork, int* iwork, int* state,
            int* errorFlag) {
    solveAndReport(systemNumber, mode, a, lda, n, x, nullptr, time, reportSwitch, flagWord, dwork, iwork, state,
                   nullptr, errorFlag, nullptr, nullptr, nullptr);
    return 0;
}

#endif

int vtrli4_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* time, const int* reportSwitch, const int* flagWord, double* dwork, int* iwork, int* state,
            const char* const* names, int* errorFlag, const int* options) {
    solveAndReport(systemNumber, mode, a, lda, n, x, nullptr, time, reportSwitch, flagWord, dwork, iwork, state,
                   names, errorFlag, options, nullptr, nullptr);
    return 0;
}

int vtrli1_(const int* systemNumber, const int* mode, double* a, const int* lda, const int* n, double* x,
            const double* time, const int* reportSwitch, const int* flagWord, double* dwork, int* iwork,
            int* errorFlag, const char* equationText) {
    *errorFlag = 0;
    const bool valid = validSize(*n, *lda);
    const int size = valid ? *n : 0;
    int* flags = iwork;
    int* pivots = iwork + size;
    int result = kSolved;
    vtrlqr_(mode, a, lda, n, x, &kRankTolerance, flags, dwork, pivots, &result);
    const int system = systemNumber ? *systemNumber : 0;
    if (result == kSingularAccepted && acceptedReportWanted(reportSwitch, flagWord)) {
        printTimeLine("... System of equations is singular at Time =", time);
        printSystemLine(system, equationText);
        printFlaggedUnknowns(size, flags, x, nullptr);
        printWarningLine("... Simulation continues with minimum norm solution.");
    } else if (result == kRejected) {
        printWarningLine(" ");
        printTimeLine("LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME =", time);
        if (equationText) {
            char line[kMessageSize];
            snprintfC(line, sizeof line, "   linear system of equations: %.50s", equationText);
            printWarningLine(line);
        } else {
            static const char label[] = "   linear system of equations number =";
            krt::printNameInteger(KRT_WARNING, label, system, textLength(label));
        }
        printWarningLine(" ");
        *errorFlag = 1;
    }
    return 0;
}

int vtrmdp_(void) { return 0; }

}  // extern "C"

namespace krt {

int VTRLIN(int* state, const int* systemNumber, const int* mode, double* a, const int* lda, const int* n,
           double* x, const double* residual, const double* time, const int* reportSwitch, const int* flagWord,
           double* dwork, int* iwork, int* errorFlag, const char* equationText) {
    const int size = *n > 0 ? *n : 0;
    // -r(0) (the right-hand side b) waits behind the matrix part of dwork,
    // the number of the column being evaluated in iwork(1).
    double* rhs = dwork + static_cast<long>(size) * size;
    if (*state < 0) {
        *errorFlag = 0;
        for (int i = 0; i < size; ++i) x[i] = 0.0;
        *state = kVtrlinResidualAtZero;
        return 0;
    }
    int column = 0;
    if (*state == kVtrlinResidualAtZero) {
        for (int i = 0; i < size; ++i) rhs[i] = -residual[i];
    } else if (*state == kVtrlinColumn && size > 0 && iwork[0] >= 1 && iwork[0] <= size) {
        column = iwork[0];
        if (*lda >= size)  // else vtrli1_ refuses the sizes at the end
            for (int i = 1; i <= size; ++i) at(a, *lda, i, column) = residual[i - 1] + rhs[i - 1];
        x[column - 1] = 0.0;
    } else {
        static const char label[] = "... Wrong input argument of VTRLIN, InvRev = ";
        printNameInteger(KRT_WARNING, label, *state, textLength(label));
        *errorFlag = 1;
        return 0;
    }
    if (column < size) {
        iwork[0] = column + 1;
        x[column] = 1.0;
        *state = kVtrlinColumn;
        return 0;
    }
    for (int i = 0; i < size; ++i) x[i] = rhs[i];
    *state = kVtrlinDone;
    if (size > 0)
        vtrli1_(systemNumber, mode, a, lda, n, x, time, reportSwitch, flagWord, dwork, iwork, errorFlag,
                equationText);
    return 0;
}

int VTRCLR(const int* n, const int* lda, double* a, double* b) {
    const int size = *n > 0 ? *n : 0;
    if (*lda < size) {
        printToKind(KRT_ERROR, "--- Too large matrix. MaxMat in dsmodel needs to be increased.");
        return 1;
    }
    for (int j = 1; j <= size; ++j)
        for (int i = 1; i <= size; ++i) at(a, *lda, i, j) = 0.0;
    if (b)
        for (int i = 0; i < size; ++i) b[i] = 0.0;
    return 0;
}

}  // namespace krt
