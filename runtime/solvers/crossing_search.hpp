// The first root of crossing functions in an interval: a secant search with
// Illinois-type weights by reverse communication, shared by the root-finding
// integrators. Crossing types select the direction of the sign changes that
// count, and a search survives points at which the functions fail.
#pragma once

namespace krt {

enum CrossingSearchFlag : int {
    kRootWantG = 1,       // evaluate gx = g(x) and call again
    kRootAtX = 2,         // x is a root; jroot marks the functions
    kRootZeroAtEnd = 3,   // zeros at x1 without a sign change
    kRootNone = 4,        // no root in the interval
};

// The search on [x0, x1] with g0 = g(x0), g1 = g(x1): jflag 0 on the first
// call, then the flags above. Sign changes count by jcross (+1 only upward,
// -1 only downward, 0 both). imax, last, alpha and x2 are the search's own
// between calls. The trial point never comes closer than hmin to x0 (0.1 of
// the interval while it is longer than 10 hmin) and moves onto tout when
// within tolx of it (tolx < hmin/2). state: 1 the last evaluation of g
// failed (the search bisects towards x0), 2 one succeeded after a failure
// (a point without sign change then ends the search there); when g fails
// everywhere down to hmin the search ends at the last good point x0.
int crossingRootSearch(const int* ng, const double* hmin, int* jflag, double* x0, double* x1, double* g0,
                       double* g1, double* gx, double* x, const int* jcross, int* jroot, int* imax, int* last,
                       double* alpha, double* x2, const double* tolx, const double* tout, int* state);

}  // namespace krt
