// 2D tables: bilinear interpolation, and Akima's bivariate interpolation on a
// rectangular grid (value, first and second time derivatives).
#pragma once

#include "runtime/base/export.hpp"

extern "C" {

KRT_API double vtrTableIpo2(double tableID, double u1, double u2);
KRT_API double vtrTableIpo2Der(double tableID, double u1, double u2, double du1, double du2);
KRT_API double vtrTableIpo2DerDer(double tableID, double u1, double u2, double du1, double du2, double ddu1,
                                  double ddu2);

}  // extern "C"
