// The state that the Nordsieck-history integrators keep between calls: the
// step core's coefficients, step-size control and counters, and the driver's
// positions in the work arrays. Data only; the driver keeps one block per
// instance and hands it over in the integration context.
#pragma once

#include <cstdint>

namespace krt {

struct LsodeState {
    double CONIT;            // 0.5/(NQ + 2): corrector convergence constant
    double CRATE;            // estimated corrector convergence rate
    double EL[13];           // coefficients of the current method and order
    double ELCO[12][13];     // ELCO[nq - 1][i - 1]: coefficient i of order nq
    double HOLD;             // step size before the last change
    double RMAX;             // largest step ratio allowed at the next change
    double TESCO[12][3];     // TESCO[nq - 1][k - 1]: error-test constants of order nq
    double CCMAX;            // change of H*EL(1) that forces a new iteration matrix
    double EL0;              // EL(1) when the iteration matrix was last built
    double H;                // step size to be tried next
    double HMIN;             // minimum step size
    double HMXI;             // 1/HMAX, 0 without a maximum
    double HU;               // step size last used
    double RC;               // H*EL(1) relative to its value at the last matrix
    double TN;               // time of the history
    double UROUND;           // unit round-off in use
    std::int32_t ILLIN;      // consecutive calls with illegal input
    std::int32_t INIT;       // 1 once a step has succeeded since the last first call
    std::int32_t LYH, LEWT, LACOR, LSAVF, LWM, LIWM;  // 1-based positions in RWORK / IWORK
    std::int32_t MXSTEP;     // steps allowed between two returns
    std::int32_t MXHNIL;     // how often the TN + H = TN warning is printed
    std::int32_t NHNIL;      // how often it was printed
    std::int32_t NTREP;      // consecutive first calls with TOUT = T
    std::int32_t NSLAST;     // NST at the last return
    std::int32_t NYH;        // leading dimension of the history
    std::int32_t IALTH;      // steps left before order and step size are reconsidered
    std::int32_t IPUP;       // MITER when a new iteration matrix is due
    std::int32_t LMAX;       // MAXORD + 1
    std::int32_t MEO;        // METH at the last coefficient load
    std::int32_t NQNYH;      // NQ*NYH
    std::int32_t NSLP;       // NST when the iteration matrix was last built
    std::int32_t ICF;        // 0, 1 (failure with a stale matrix), 2 (final)
    std::int32_t IERPJ, IERSL;  // error flags of the matrix routine and the solve
    std::int32_t JCUR;       // 1 when the iteration matrix belongs to the current step
    std::int32_t JSTART;     // 0 first step, 1 continue, -2 H changed by the driver
    std::int32_t KFLAG;      // result of the last step
    std::int32_t L;          // NQ + 1
    std::int32_t METH;       // 1 Adams, 2 BDF
    std::int32_t MITER;      // iteration type 0, 1, 2, 4, 5
    std::int32_t MAXORD;     // maximum order in use
    std::int32_t MAXCOR;     // corrector iterations per try
    std::int32_t MSBP;       // steps between iteration-matrix updates
    std::int32_t MXNCF;      // convergence failures allowed per step
    std::int32_t N;          // number of equations
    std::int32_t NQ;         // order to be tried next
    std::int32_t NST, NFE, NJE;
    std::int32_t NQU;        // order last used
};

static_assert(sizeof(LsodeState) == 218 * sizeof(double) + 39 * sizeof(std::int32_t) + 4,
              "218 doubles, 39 ints and the tail padding");

}  // namespace krt
