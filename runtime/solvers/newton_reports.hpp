// Reports of the nonlinear-system entries: the long diagnosis after a failed
// solve, the summary after a converged one, and named vector printing.
#pragma once

namespace krt {

// One line per element: the element's name (cut with "..." at position 140 of
// the label), " = " and the value, indented by `indentation` blanks (at most
// 100). Without names, the brace-delimited vector form.
void printNamedVector(int n, const double* values, const char* const* names, int indentation);

// The diagnosis after a solve of system `sys` that ended with stop code
// `info`. R is the packed triangular factor of the last solve or null; calls
// and jacs are the per-system counters (null or shorter than sys: not shown);
// reported (null allowed) marks that the advice was printed once already.
void newtonFailureReport(double time, int sys, int info, int n, int jacMode, double tol1, const double* x,
                         const double* f, const int* calls, const int* jacs, int nsys, const char* const* names,
                         const double* R, const char* tag, int simulating, int flags, int* reported);

// The summary after a converged solve.
void newtonSolutionReport(int sys, int n, const double* x, const double* f, const int* calls, const int* jacs,
                          int nsys, const char* const* names);

// Counter `sys` (1-based) of an array of nsys counters, or null when the array
// is missing or sys is outside 1..nsys.
inline int* systemCounter(int* counters, int sys, int nsys) {
    return counters && sys >= 1 && sys <= nsys ? &counters[sys - 1] : nullptr;
}
inline const int* systemCounter(const int* counters, int sys, int nsys) {
    return counters && sys >= 1 && sys <= nsys ? &counters[sys - 1] : nullptr;
}

}  // namespace krt
