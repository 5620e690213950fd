// Dirac, positive and symmetric impulses: instantaneous jumps of the states
// at the start point and at events. The model reports its impulses through
// the exported functions while it is evaluated; after the start-point and
// event requests the run-time changes the states by evaluating it again.
#pragma once

#include "runtime/base/export.hpp"

extern "C" {

// Registers the model's impulses and its two workspaces (kept from the first
// call with a non-zero count); clears the impulse states of the evaluation.
KRT_API void InitI2(int count, int trace, double* Impulsev1, int* condv);
// Derivative contribution of a Dirac impulse at an edge of its condition.
KRT_API double DiracImpulse(int entering, double sizeOn, double sizeOff, int impulseNr);
// The part of a jump not yet integrated.
KRT_API double DiracIntegral(int entering, double onValue, double offValue, int impulseNr);
// The step belonging to a Dirac impulse, blended while the jump is integrated.
KRT_API double HeaviSide(int entering, double onValue, double offValue, int impulseNr);
// Unit contributions of a positive impulse (v1 made equal to v2, magnitude
// >= 0) and of a symmetric impulse (v1 made 0, either sign).
KRT_API double PositiveImpulse(int active, double v1, double v2, int impulseNr);
KRT_API double SymmetricImpulse(int active, double v1, int impulseNr);

}  // extern "C"

namespace krt {

// Start of a start-point or event request: the impulse functions act, and
// the request's impulse failure is cleared.
void impulseRequestBegin();
// End of such a request: true when an impulse function found a violated
// precondition during it (the request must then fail).
bool impulseRequestEnd();

// Changes the states x after the start-point (atStart 1) or event request
// (atStart 0) by the impulses the model reported in it. The model is
// evaluated with time, x, xd, u; its result codes go to *result.
void handleImpulses(double* time, double* x, double* xd, double* u, int* result, int atStart);

}  // namespace krt
