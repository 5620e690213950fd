// Square systems around state selection: a redundant linear system keeps its
// flagged equations and fills up with unit rows for the variables it does not
// determine; a linear constraint system drops its zero candidate columns and
// gets the transposed selection matrix appended as rows; the residual of a
// nonlinear selection. Sizes by value, matrices column-major, flags bit 1.
#pragma once

#include "runtime/base/export.hpp"

extern "C" {

KRT_API int CreateJacFull1(const double* source, int sourceLd, double* destination, int destinationLd, int m, int n,
                           const int* flags);
KRT_API int CreateJacFull(const double* source, double* destination, int sourceLd, int m, int n, const int* flags);
KRT_API void CreateJacFullLin(double* a, double* b, const double* v, int lda, int m, int n, const int* flags);

KRT_API int DummyLinearVar1(int countFlag, double* a, const void* unused1, const void* unused2, int start, int end,
                            int m, int* iwork);
KRT_API int DummyLinearVar1a(int countFlag, double* a, const void* unused1, double* x, int start, int end, int m,
                             int* iwork, const void* unused2, double* q);
KRT_API void DummyLinearVar2a(double* a, double* w, double* x, int count, const void* unused, int n, int* iwork,
                              double* p, const double* s, double* t);
KRT_API int DummyLinearVar2b(double* a, double* w, double* x, const void* unused, int previousCount, int n,
                             int* iwork, double* p, const double* t);
KRT_API void DummyLinearVar2c(double* a, double* w, double* x, int start, int last, int n, int* iwork, double* p,
                              const double* s, double* t, double* d);

KRT_API int NonLinearRoutine(int n, int m, double* out, const int* flags, const double* in, const double* p,
                             const double* v, const double* s);

}  // extern "C"
