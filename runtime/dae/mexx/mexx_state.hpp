// The record of MEXX that lives from one call to the next: counters,
// the step-size and order control, the per-column tables and the
// step-event query's callback words.
#pragma once

#include <cstdint>

namespace krt {

inline constexpr int kMexxMaxColumns = 12;

struct MexxState {
    // counters since the last start call
    std::int32_t evaluations;        // model callback calls
    std::int32_t jacobians;          // Jacobian evaluations
    std::int32_t attempts;           // step attempts
    std::int32_t rejected;           // rejected steps
    std::int32_t substepFailures;    // failed substep iterations
    std::int32_t consecutiveRejects; // rejections since the last accepted step

    double hmax;                     // largest step
    double errOld;                   // error of the previous column within an attempt
    double h;                        // step to be attempted next
    double rate;                     // Newton rate estimate of the substep iteration

    std::int32_t kmax;               // columns of the tableau
    std::int32_t kopt;               // optimal column
    std::int32_t kc;                 // last column computed
    std::int32_t reject;             // 1: the previous attempt was rejected
    std::int32_t last;               // 1: this attempt reaches TOUT
    std::int32_t vectorTol;          // copy of INFO(2)
    std::int32_t analyticJacobian;   // copy of INFO(5)
    std::int32_t accepted;           // 1 once a step has been accepted
    std::int32_t projected;          // 1 once the initial values were projected

    double a[kMexxMaxColumns];       // work per column
    double hh[kMexxMaxColumns];      // step proposed by each column
    double w[kMexxMaxColumns];       // work per unit step of each column

    std::int32_t eventInfo[3];       // callback words of the step-event query
    std::int32_t eventMask[3];
};

}  // namespace krt
