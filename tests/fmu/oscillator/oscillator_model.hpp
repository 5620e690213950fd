// A small test model built with the same frame as the drone: a damped
// oscillator.
#pragma once

#include "fmu/model/structure/compiled_model.hpp"

// Test-only hook of the oscillator model: called from its equations with the
// request, so that a test can send messages or raise errors inside a model
// call. Null in normal use.
using OscillatorTestHook = void (*)(int request);
extern OscillatorTestHook oscillatorTestHook;

namespace oscillator {

// der(x) = v, der(v) = -omega^2 x - 2 zeta omega v + u, y = x, and the
// energy per unit mass as its one auxiliary.
void modelEquations(altivex::EquationFrame& frame);

}  // namespace oscillator
