/*
 * Finds the earliest admitted sign change of the crossing functions between x0 and x1 by reverse
 * communication: each call either ends with a flag (and jroot) or puts a trial point in x and asks
 * for gx = g(x). The trial point then replaces the end whose side it shares, until the bracket is
 * within hmin or an exact zero appears. imax picks the function that steers the secant, last the
 * end that moved, alpha the weight of g0.
 */
#include "runtime/solvers/crossing_search.hpp"

#include <algorithm>
#include <cmath>

namespace krt {
namespace {

// +1 admits only crossings from negative to positive, -1 the reverse, 0 both.
bool admitted(int jcross, double g0) {
    if (jcross == 1) return g0 <= 0.0;
    if (jcross == -1) return g0 >= 0.0;
    return true;
}

// The sign bit decides, so -0.0 and +0.0 count as different signs.
bool signDiffers(double a, double b) { return std::signbit(a) != std::signbit(b); }

// The admitted sign change whose secant point lies closest to x0; 0 none.
int largestChange(int ng, const double* g0, const double* g1, const int* jcross, bool* zero) {
    int imax = 0;
    double tmax = 0.0;
    *zero = false;
    for (int i = 0; i < ng; ++i) {
        if (std::fabs(g1[i]) == 0.0) {
            *zero = true;
            continue;
        }
        if (signDiffers(g0[i], g1[i]) && admitted(jcross[i], g0[i])) {
            // t2 is the fraction of the interval from x1 back to the secant root: g0 = -1, g1 = 3
            // give 0.75, a root a quarter of the way from x0; a later function wins only with a
            // strictly larger t2.
            const double t2 = std::fabs(g1[i] / (g1[i] - g0[i]));
            if (t2 > tmax) {
                tmax = t2;
                imax = i + 1;
            }
        }
    }
    return imax;
}

}  // namespace

int crossingRootSearch(const int* ng, const double* hmin, int* jflag, double* x0, double* x1, double* g0,
                       double* g1, double* gx, double* x, const int* jcross, int* jroot, int* imax, int* last,
                       double* alpha, double* x2, const double* tolx, const double* tout, int* state) {
    const int n = *ng;
    int lastBefore;
    bool root = false;
    auto copy = [n](const double* from, double* to) { std::copy(from, from + n, to); };
    if (*jflag != kRootWantG) {
        *imax = 0;
        // A failed evaluation at x1 on the first call goes straight to bisection, with imax 0.
        if (*state == 1) {
            *last = 1;
            lastBefore = 0;
        } else {
            bool zero = false;
            *imax = largestChange(n, g0, g1, jcross, &zero);
            if (*imax == 0) {
                copy(g1, gx);
                *x = *x1;
                if (zero) {
                    for (int i = 0; i < n; ++i) jroot[i] = std::fabs(g1[i]) == 0.0 ? 1 : 0;
                    *jflag = kRootZeroAtEnd;
                } else {
                    *jflag = kRootNone;
                }
                return 0;
            }
            *state = 0;
            *last = 1;
            lastBefore = 0;
        }
    } else {
        bool change;
        bool zero = false;
        if (*state == 1) {
            // A failed evaluation is handled as if the trial point lay past the root, so x2
            // becomes the new x1.
            change = true;
        } else {
            const int imxold = *imax;
            *imax = largestChange(n, g0, gx, jcross, &zero);
            change = *imax > 0;
            if (!change) *imax = imxold;
            if (change && *state == 2) *state = 0;
        }
        lastBefore = *last;
        if (change) {
            *x1 = *x2;
            copy(gx, g1);
            *last = 1;
        } else if (zero) {
            *x1 = *x2;
            copy(gx, g1);
            root = true;
        } else if (*state == 2) {
            // An evaluation succeeded after a failure, without a sign change:
            // the search ends at this point.
            copy(gx, g1);
            *x1 = *x;
            *jflag = kRootAtX;
            return 0;
        } else {
            copy(gx, g0);
            *x0 = *x2;
            *last = 0;
        }
        // A zero at x2 ends the search there whatever the interval length.
        if (std::fabs(*x1 - *x0) <= *hmin || root) {
            if (*state == 1) {
                // The crossing functions failed at every point tried: end at
                // the last point where they could be evaluated.
                *jflag = kRootAtX;
                *x = *x0;
                copy(g0, gx);
                std::fill(jroot, jroot + n, 0);
                return 0;
            }
            *jflag = kRootAtX;
            *x = *x1;
            copy(g1, gx);
            for (int i = 0; i < n; ++i)
                jroot[i] = (std::fabs(g1[i]) == 0.0 || signDiffers(g0[i], g1[i])) ? 1 : 0;
            return 0;
        }
    }

    // The next trial point.
    if (lastBefore != *last)
        *alpha = 1.0;
    else if (*last == 1)
        *alpha *= 0.5;
    else
        *alpha *= 2.0;
    // Alpha is 1 after the other end moved, halves while x1 keeps moving and doubles while x0
    // does: x0 = 0, x1 = 1, g0 = -1, g1 = 3 give x2 = 0.25 with alpha 1 and about 0.143 with alpha
    // 0.5.
    if (*state == 1) {
        *x2 = 0.5 * (*x0 + *x1);
    } else {
        const int i = *imax - 1;
        *x2 = *x1 - (*x1 - *x0) * g1[i] / (g1[i] - *alpha * g0[i]);
    }
    // With x0 = 0, x1 = 1, hmin = 0.05 a trial point 0.01 moves to 0.1.
    if (std::fabs(*x2 - *x0) < *hmin) {
        if (std::fabs(*x1 - *x0) > 10.0 * *hmin)
            *x2 = *x0 + 0.1 * (*x1 - *x0);
        else if (std::fabs(*x2 - *x0) < 0.5 * *hmin)
            *x2 = *x0 + 0.5 * *hmin;
    }
    if (*tolx > std::fabs(*x2 - *tout) && *tolx < 0.5 * *hmin) *x2 = *tout;
    *jflag = kRootWantG;
    *x = *x2;
    return 0;
}

}  // namespace krt
