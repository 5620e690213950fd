// The inline corrector block: the words through which the IDASSL step and a
// model's inline-integration code exchange one corrector solve. It lives in
// the instance record, so the model reaches it through the instance access,
// and it is saved and restored with the instance image; the method reaches
// it through its integration context.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krt {

struct InlineCorrectorBlock {
    double cjiOld;           // reciprocal coefficient of the iteration matrix last formed
    double rateFactor;       // convergence-rate factor S
    double stepSize;         // H of the attempt
    double alphas;           // -(1 + 1/2 + ... + 1/K)
    double unitRoundoff;
    std::int32_t neq;
    std::int32_t nd;         // leading components in derivative form
    std::int32_t jcalc;      // -1: the model must form a new iteration matrix
    std::int32_t maxit;      // corrector iteration limit
    std::int32_t ntemp;      // first position after the iteration matrix
    std::int32_t status;     // the model's verdict; -1 before each call
    std::int32_t posPredicted;
    std::int32_t posCji;
    std::int32_t posWeights;
    std::int32_t posCorrection;
    std::int32_t nsf;        // singular-matrix failures of the current step
    std::int32_t posWork1;
    std::int32_t posWork2;
};

// The model's verdict in status.
enum InlineStatus : std::int32_t {
    kInlineConverged = 0,   // any value below 1
    kInlineRetryMatrix = 1, // not converged; a new iteration matrix may help
    kInlineSingular = 2,    // the iteration matrix was singular
};

static_assert(offsetof(InlineCorrectorBlock, neq) == 40);
static_assert(offsetof(InlineCorrectorBlock, posWork2) == 88);

}  // namespace krt
