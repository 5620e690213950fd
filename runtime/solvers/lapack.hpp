// The LAPACK and BLAS prototypes of the solvers: one set for the whole
// run-time, kept in the base where the model services reach them too.
#pragma once

#include "runtime/base/lapack.hpp"
