// The drone model's own services beside its compiled-model record.
#pragma once

// Nonlinear-solver statistics: the number of nonlinear systems and the three
// per-system counter arrays; each out-argument is written only when given.
void getNonlinearStatistics(int* count, int** first, int** second, int** third, int* extra);
