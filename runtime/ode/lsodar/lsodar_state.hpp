// What LSODAR keeps between calls beside the Nordsieck state: the root
// finder's interval and weights, the method-switching data and the work
// positions of its crossing-function vectors. Data only; the driver keeps
// one record per instance and hands it over in the integration context.
#pragma once

#include <cstdint>

#include "runtime/ode/lsode/lsode_state.hpp"

namespace krt {

struct LsodarState {
    double ALPHA;          // Illinois weight of the root finder
    double X2;             // current trial point of the root finder
    double T0;             // left end of the root-search interval; after a root, the root
    double TLAST;          // time returned at the last return
    double TOUTC;          // TOUT as the root check sees it
    std::int32_t LG0, LG1, LGX;  // 1-based positions of G0, G1, GX in RWORK
    std::int32_t IMAX;     // root finder: function that drives the secant step
    std::int32_t LAST;     // root finder: side replaced last (1 right, 0 left)
    std::int32_t IRFND;    // 1 when the last return was at a root
    std::int32_t ITASKC;   // the task of the current call
    std::int32_t NGC;      // crossing functions of the current integration
    std::int32_t NGE;      // crossing-function evaluations
    double TSW;            // time of the last method switch
    double PDEST, PDLAST;  // current and last nonzero Lipschitz estimate
    double RATIO;          // step-size advantage that a switch to BDF needs
    double CM1[12];        // Adams error constants of orders 1 to 12
    double CM2[5];         // BDF error constants of orders 1 to 5
    double PDNORM;         // norm of the last iteration matrix's Jacobian part over |H*EL(1)|
    std::int32_t INSUFR, INSUFI, IXPR;
    std::int32_t ICOUNT;   // accepted steps left before the next switch test
    std::int32_t IRFLAG;   // 1 when the last step size was cut by the stability bound
    std::int32_t JTYP;     // Jacobian type while BDF is active
    std::int32_t MUSED;    // method of the last step
    std::int32_t MXORDN, MXORDS;  // maximum Adams and BDF orders
    std::int32_t LF0;      // position of YH column 2 in RWORK
};

// The record of LSODE and LSODAR between calls: the Nordsieck state both
// methods keep, and LSODAR's own part.
struct LsodarRecord {
    LsodeState nordsieck;
    LsodarState roots;
};

}  // namespace krt
