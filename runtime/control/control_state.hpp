// The simulation-control part of the instance record: the run options, the
// model's dimensions and vectors, the selected method with its option records
// and work arrays, the communication grid and the callback bookkeeping.
#pragma once

#include <cstdint>

#include "runtime/base/input_file.hpp"
#include "runtime/control/method_states.hpp"
#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Experiment and method values of a run: the input file's records, plus the
// time vector of grid 2.
struct RunOptions : InputExperiment, InputMethod {
    std::int32_t ntgrid;          // length of the time vector (grid 2), 0: none
    const double* tgrid;          // the time vector, owned by the run record
};

// Constant properties of one integration method.
struct MethodProperties {
    std::int32_t daeForm;             // 0 ODE, 1 DAE, 2 HDAE, 3 inline DAE
    std::int32_t stateEvents;         // handles crossing functions
    std::int32_t stepOptions;         // honours h0, hmax and ordmax
    std::int32_t honoursHmin;
    std::int32_t analyticJacobian;    // uses the analytic Jacobian
    std::int32_t consistentDerivatives;
    std::int32_t order;               // fixed order, negative for variable order
    std::int32_t fixedStep;
};

// What the model's description request reports.
struct ModelDescription {
    std::int32_t info[3];            // kind, step-event request, analytic-Jacobian word
    std::int32_t dim[20];            // DIM(1..20)
    double defaultDoubles[8];        // StopTime, Increment, h0, hmin, hmax, Tolerance, delaym, MaxFixedStep
    std::int32_t defaultInts[6];     // fmax, ordmax, stiff preference, dense, precision word, nInterval
    std::int32_t derivativeNeeds[2];
};

struct ControlState {
    RunOptions options;

    // model set-up
    std::int32_t blockNumber;
    char nodeName[8];                 // "++++" (blank-padded): no node
    double eps;                       // relative time epsilon
    std::int32_t modelKind;           // FTYPE: 0 ODE, 1 DAE, 2 HDAE, 3 inline DAE
    std::int32_t stepEventQuery;
    std::int32_t analyticJacobianAvailable;
    std::int32_t analyticJacobianWord; // the model's word, kept per instance
    std::int32_t stiffPreferred;
    std::int32_t nxMax, neq, nu, ny, nzMax, nz, nw;
    std::int32_t modelWorkSizes[3];
    std::int32_t nf[5];               // NF1..NF5
    std::int32_t nfEff[5];            // NF1'..NF5'
    std::int32_t neqtot;              // NF1' + .. + NF5'
    std::int32_t dimExtra[4];         // DIM(17..20)
    std::int32_t hdaeTotal;           // NF1 + .. + NF5
    std::int32_t ns;                  // signal-vector length
    std::int32_t inlineLimit;         // 5*NX + 1
    std::int32_t hdaeSelector;        // HDAE evaluation selector
    std::int32_t hdaeSelection[5];    // groups 1..5 of the HDAE equations
    std::int32_t derivativeNeeds[2];

    // vectors: signal vector = time, x, u, y, z, w, xd, inline room
    double* signal;
    double* preEvent;
    std::int32_t posX, posU, posY, posZ, posW, posXd;  // offsets into the signal vector
    double* F;                        // derivative result
    double* Y;
    double* YPRIME;
    double* ATOL;
    double* RTOL;
    std::int32_t* JCROSS;
    std::int32_t* JROOT;
    double* x0;                       // the model's start states, derivatives and scales
    double* xd0;
    double* xScale;

    // method table
    std::int32_t method;
    char methodName[8];
    char methodDescription[132];
    MethodProperties props;
    std::int32_t INFO[kInfoWords];
    IntegratorRealArgs rargs;
    IntegratorIntArgs iargs;
    DaeDimensions daeDims;
    double* RWORK;
    std::int32_t LRW;
    std::int32_t* IWORK;
    std::int32_t LIW;
    MethodStates methods;             // the methods' own records between calls
    double stepStatistics[4];         // time, evaluations, step size, order
    std::int64_t lastStatisticsCount;

    // communication grid and driver start state
    std::int32_t driverAction;
    double outputInterval;
    double tGridStart, tEnd, T, tout;
    std::int32_t fixedStepsPerInterval;
    double lastEvalTime, lastCrossingEvalTime;
    std::int32_t crossingEvaluated;
    // The crossing function (1-based) found not finite during the method's
    // call, 0 when none; the earliest time it was seen at and its value.
    std::int32_t nonFiniteCrossing;
    double nonFiniteCrossingTime, nonFiniteCrossingValue;
    // What the model failed to evaluate when it last reported a failure
    // (null: none in the run, or in the method's current call) and when.
    const char* failedEvaluation;
    double failedEvaluationTime;
    std::int32_t callbackInfo[3];     // copy handed to the model request layer
    std::int64_t rhsEvaluations;      // all right-hand-side evaluations (FMax)
    std::int64_t dynamicsEvaluations; // those in normal evaluation mode
    std::int64_t crossingEvaluations, jacobianEvaluations, acceptedSteps, resultPoints, eventCount;
    double modelNextTimeEvent[2];
    std::int32_t modelEventPending, nextStopKind, maxOrder, fmaxLimit, tgridPos, failureCount, gridCount;
    std::int32_t eventPending, outputDue, timeEventNow, stateEventNow, stepEventNow, inputEventNow;
    double minStep, maxStep, tNextOutput, tPrevOut, tEndThreshold;
    double inlineStepRate;
};

}  // namespace krt
