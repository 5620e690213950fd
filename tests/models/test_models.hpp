// Hand-written models that speak the DSblock interface. Each fill function
// puts the model's entries into an interface block.
#pragma once

#include "runtime/control/interface_block.hpp"

extern "C" {

// x' = lambda*x, y = x; parameter lambda (default -0.5), x(0) = 1.
void decayModel(InterfaceBlock* block);
// The decay model with the rate y = x' = lambda*x as its output.
void decayRateModel(InterfaceBlock* block);
// Van der Pol oscillator, states x1, x2, parameter mu (default 1), x(0) = (2, 0).
void vanDerPolModel(InterfaceBlock* block);
// Ball falling under g (default 9.81) from h = 1; the crossing pair watches
// h and the event reverses the velocity with restitution e (default 0.8).
void bouncingBallModel(InterfaceBlock* block);
// x' = hold - x with the input u sampled into hold every T (default 0.1)
// at time events; y = hold.
void sampledModel(InterfaceBlock* block);
// Outputs, an auxiliary, aliases (by element, by name, an alias array),
// two parameters, a constant output and a string parameter.
void aliasModel(InterfaceBlock* block);
// The bouncing ball whose bounce is a positive impulse (velocity after it
// -e times the impact velocity); the wrong variant names impulse 1 of 1
// in its event requests.
void impulseBallModel(InterfaceBlock* block);
void wrongImpulseBallModel(InterfaceBlock* block);
// The decay model that fails (result code -1) from the time tFail on
// (default 0.5).
void faultyModel(InterfaceBlock* block);
// The decay model that sleeps 3 ms at every output point (a run paced by
// waits, not by computation).
void sleepingDecayModel(InterfaceBlock* block);
// x' = -z with z + z^3 = x solved by the Newton solver in every evaluation;
// output z, x(0) = 2.
void nonlinearLoopModel(InterfaceBlock* block);
// x' = A x + B u, y = C x + D u with A = [-1 2; -3 -4], B = [0.5; 1],
// C = [1 -1], D = [d], parameter d (default 2), x(0) = (1, 0), u(0) = 0:
// by differences column by column; with the model's analytic Jacobian; by
// differences over the model's column groups (one column per group).
void linearModel(InterfaceBlock* block);
void linearAnalyticModel(InterfaceBlock* block);
void linearGroupedModel(InterfaceBlock* block);
// Evaluations of the linear model so far (all variants, all threads).
long linearModelEvaluations(void);
// Van der Pol with a second parameter tNaN (default 0.3): from t = tNaN on
// the damping mu is NaN, and with it the derivative of x2 (tNaN at the start
// time: from the first evaluation on).
void nanVanDerPolModel(InterfaceBlock* block);
// The bouncing ball with a third parameter tNaN (default 0.6, after the
// first bounce): from t = tNaN on the second of its crossing values is NaN.
void nanBallModel(InterfaceBlock* block);
// y = 3 u without states of its own (the run-time adds its dummy state).
void staticGainModel(InterfaceBlock* block);

// A pendulum of length 1 as a DAE in residual form (model kind 1): states
// x, y, u, v and the multiplier (algebraic, unnamed), x(0) = (1, 0, 0, 0, 0),
// parameter g (default 9.81), outputs lambda and drift = x^2 + y^2 - 1.
void pendulumDaeModel(InterfaceBlock* block);

// The same pendulum in index-reduced form (model kind 2): states x, y, u, v
// with the multiplier eliminated, the position constraint x^2 + y^2 - 1 as
// group 4 and the velocity constraint x u + y v as group 5 (NEQTOT 6);
// outputs lambda, drift and vdrift (the two constraint residuals).
void hdaePendulumModel(InterfaceBlock* block);
// The pendulum of length 1 as an index-reduced model (model kind 2) in x, y,
// u, v with the multiplier eliminated, all four equations in the first
// group; x(0) = (1, 0, 0, 0), parameter g (default 9.81), outputs lambda and
// drift = x^2 + y^2 - 1.
void constrainedPendulumModel(InterfaceBlock* block);
// Van der Pol translated for inline integration (model kind 3, IDASSL only):
// states x1, x2 (x2 handed over in value form), parameter mu (default 1),
// x(0) = (2, 0); asks for step events.
void inlineVanDerPolModel(InterfaceBlock* block);
// The Van der Pol model with a damping that turns NaN, translated the same way.
void inlineNanVanDerPolModel(InterfaceBlock* block);

}  // extern "C"

namespace testmodels {

// The damping of the NaN Van der Pol model at t for its parameters dp (mu, tNaN).
double nanVanDerPolDamping(double t, const double* dp);

}  // namespace testmodels
