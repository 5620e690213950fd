// Helpers of the drone dynamics tests: rotations built from quaternions
// independently of the model's formulas, random states and small vector
// algebra.
#pragma once

#include <array>
#include <cmath>
#include <random>

namespace fmutest {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;  // row by row

inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
inline Vec3 mul(const Mat3& m, const Vec3& v) { return {dot3(m[0], v), dot3(m[1], v), dot3(m[2], v)}; }
// m^T v: a vector given in the frame of m, in world coordinates.
inline Vec3 mulT(const Mat3& m, const Vec3& v) { return v[0] * m[0] + v[1] * m[1] + v[2] * m[2]; }

// Rotation (world to body) of the unit quaternion (v1, v2, v3, s), scalar
// last: the body axes are the world axes turned by angle 2 acos(s) about v.
inline Mat3 rotationOf(const std::array<double, 4>& q) {
    const Vec3 v{q[0], q[1], q[2]};
    const double s = q[3];
    Mat3 m{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            const double delta = i == k ? 1.0 : 0.0;
            double e = 0.0;  // epsilon_ikl v_l
            const int l = 3 - i - k;
            if (i != k) e = (((k - i + 3) % 3) == 1 ? 1.0 : -1.0) * v[l];
            m[i][k] = (2 * s * s - 1) * delta + 2 * v[i] * v[k] + 2 * s * e;
        }
    return m;
}

inline std::array<double, 4> randomUnitQuaternion(std::mt19937& rng) {
    std::normal_distribution<double> n(0.0, 1.0);
    std::array<double, 4> q{n(rng), n(rng), n(rng), n(rng)};
    const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& x : q) x /= l;
    return q;
}

inline double uniform(std::mt19937& rng, double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }

}  // namespace fmutest
