// Run-time state selection: the pivots of a weighted LU factorisation of the
// constraint Jacobian choose the variables to eliminate; the others are the
// states. Checks at accepted steps tell whether the choice still holds; the
// weighted pivoting prefers the previous choice (hysteresis). Sizes by value,
// matrices column-major, work arrays owned and kept by the caller.
#pragma once

#include "runtime/base/export.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace krt {

// Where state selection meets the model: the evaluation mode (checks are
// skipped while it is not 0, during Jacobian and linearisation evaluations)
// and the request of an event at which the selection is recomputed. By
// default both go through the model's basic integer record; the model
// library installs its own.
struct SelectionModelHooks {
    int (*evaluationMode)();
    void (*requestReselection)();
};
void setSelectionModelHooks(const SelectionModelHooks& hooks);
int selectionEvaluationMode();
void requestSelectionEvent();

// Selection-word bits of the complete-pivoting family.
inline constexpr int kSelectionPivot = 1;
inline constexpr int kSelectionPreviousPivot = 2;
inline constexpr int kSelectionDone = 4;
inline constexpr int kSelectionChanged = 8;
inline constexpr int kSelectionCountChanged = 16;

}  // namespace krt

extern "C" {

#if defined(KRT_VARIANT_ALTIVEX)
void ComputeP2(const double* g, double* w, int nc, int a, int n, int* iwork, double* p, const double* nominal);
void ComputeP(const double* g, double* w, int nc, int a, int n, int* iwork, double* p);
#else
KRT_API int ComputeP2(const double* g, double* w, int nc, int a, int n, int* iwork, double* p, const double* nominal);
KRT_API int ComputeP(const double* g, double* w, int nc, int a, int n, int* iwork, double* p);
#endif
KRT_API int CheckP2(const double* g, double* w, int nc, int n, int* iwork, const double* p, const double* nominal);
KRT_API int CheckP(const double* g, double* w, int nc, int n, int* iwork, const double* p);

KRT_API int ComputePfull3(const double* source, double* w, int stride, int m, int n, int rowLimit, int a,
                          int columnLimit, int* iwork, int* selection, double* p, const double* x, double* y);
KRT_API int ComputePfull(const double* source, double* w, int stride, int m, int n, int rowLimit, int a, int* iwork,
                         int* selection, double* p, const double* x, double* y);
KRT_API int CheckPfull3(const double* source, double* w, int stride, int m, int n, int rowLimit, int a,
                        int columnLimit, int* iwork, const int* selection);
KRT_API int CheckPfull(const double* source, double* w, int stride, int m, int n, int rowLimit, int a, int* iwork,
                       const int* selection);

}  // extern "C"
