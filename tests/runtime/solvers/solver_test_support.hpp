// Shared helpers of the solver tests: random matrices, column-major access.
#pragma once

#include <cmath>
#include <random>
#include <vector>

namespace solvertest {

using Matrix = std::vector<double>;  // column-major

inline Matrix randomMatrix(int rows, int cols, unsigned seed) {
    // A fixed seed makes every call with the same arguments return the same matrix, with entries
    // uniform in [-1, 1).
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Matrix a(static_cast<std::size_t>(rows) * cols);
    for (double& v : a) v = dist(gen);
    return a;
}

// Indices are one-based, (i, j) to a[(i-1) + (j-1)*ld]; the column offset is computed in size_t so
// a large (j-1)*ld cannot overflow int.
inline double& el(Matrix& a, int ld, int i, int j) { return a[(i - 1) + static_cast<std::size_t>(j - 1) * ld]; }
inline double el(const Matrix& a, int ld, int i, int j) { return a[(i - 1) + static_cast<std::size_t>(j - 1) * ld]; }

// y = A x for an n-column matrix with leading dimension ld.
inline std::vector<double> multiply(const Matrix& a, int ld, int rows, int cols, const std::vector<double>& x) {
    std::vector<double> y(rows, 0.0);
    for (int j = 1; j <= cols; ++j)
        for (int i = 1; i <= rows; ++i) y[i - 1] += el(a, ld, i, j) * x[j - 1];
    return y;
}

inline double maxAbsDiff(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0.0;
    // Walks a's length, so b must be at least as long.
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

inline double maxAbs(const std::vector<double>& a) {
    // Returns 0 for an empty vector.
    double d = 0.0;
    for (double v : a) d = std::max(d, std::fabs(v));
    return d;
}

}  // namespace solvertest
