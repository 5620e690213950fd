// The callbacks through which the integration methods evaluate the model:
// they unscale the methods' unknowns, evaluate the inputs, pass one request
// to the model, scale the results back, count evaluations and turn model
// failures into the callback result or into IRES.
#pragma once

#include "runtime/integration/integrator_convention.hpp"

extern "C" {

int aadsff(int* info, double* t, double* y, double* dy);
int aadsffMexx(int* info, int* mask, double* t, double* y, double* f);
int AADSFH(int* info, double* t, double* y, double* g);
int AADSFD(int* info, double* t, double* y, double* yprime, double* delta, int* ires);
int AADSFI(int* info, double* t, double* x, double* xd, double* w, int* nw, int* ires);
int AADSJ1(int* info, double* t, double* y, double* pd, int* nrowpd, double* rpar, int* ipar);
int AADSJ2(int* info, double* t, double* y, double* yprime, double* pd, int* nrowpd, double* cj, double* rpar,
           int* ipar);

}  // extern "C"

namespace krt {

struct ControlState;

// The scaled derivatives at the driver's current point into out (NEQ values);
// *err is the model's failure code.
void scaledDerivativesAtCurrentPoint(ControlState& c, double* out, int* err);

}  // namespace krt
