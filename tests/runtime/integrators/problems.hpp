// The problem library of the integrator tests: standard problems with
// analytic Jacobians and their end values, read from the committed data
// (data/references.txt, made by data/make_references.py).
#pragma once

#include <string>
#include <vector>

#include "tests/runtime/integrators/harness.hpp"

namespace harness {

// The names of the library's problems.
const std::vector<std::string>& libraryNames();

// The problem of that name with its reference end values and, where known,
// the analytic times of its roots. An unknown name fails the test and
// returns a problem without states.
Problem libraryProblem(const std::string& name);

}  // namespace harness
