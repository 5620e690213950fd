// The two small records every FMI instance hands to the model with each
// evaluation. The instance owns them; the model data record points to them;
// the run-time support reads them (log flags, time events) through
// getTimeEventRecord and getModelFlagRecord.
#pragma once

#include <cstdint>

struct TimeEventRecord {
    double inlineStepSize;   // step of inline integration; 0 after initialisation
    double stepFactor;       // scale of the next inline step; 1.0 after initialisation
    double nextTimeEvent;    // next scheduled time event; >= 1e37: none pending
    double timeScale;        // largest magnitude of the sample start times
    double resultInterval;
};

struct ModelFlagRecord {
    std::int32_t crossingPredictionMode;
    std::int32_t logFlags;            // 0x2 events, 0x4 also initialisation, 0x400 no reports
    std::int32_t secondFlags;         // 0x1 allows inconsistent singular systems
    std::int32_t jacobianEvaluation;
    std::int32_t stepFlag;
    std::int32_t inlineIntegration;
    std::int32_t stepEventRequested;
    std::int32_t reserved1;
    std::int32_t parameterChangeCounter;
    std::int32_t eventCallFlag;
    std::int32_t skipInitialEquations;
    std::int32_t reserved2;
    std::int32_t stepMemoryMode;
};
