// The exported FMI functions of a model library linked into a test
// executable (frame and model objects), called directly.
#pragma once

#include "fmu/fmi/fmi2_types.hpp"

extern "C" {
fmi2InstantiateTYPE fmi2Instantiate;
fmi2FreeInstanceTYPE fmi2FreeInstance;
fmi2SetupExperimentTYPE fmi2SetupExperiment;
fmi2EnterInitializationModeTYPE fmi2EnterInitializationMode;
fmi2ExitInitializationModeTYPE fmi2ExitInitializationMode;
fmi2TerminateTYPE fmi2Terminate;
fmi2ResetTYPE fmi2Reset;
fmi2GetTypesPlatformTYPE fmi2GetTypesPlatform;
fmi2GetVersionTYPE fmi2GetVersion;
fmi2SetDebugLoggingTYPE fmi2SetDebugLogging;
fmi2GetRealTYPE fmi2GetReal;
fmi2GetIntegerTYPE fmi2GetInteger;
fmi2GetBooleanTYPE fmi2GetBoolean;
fmi2GetStringTYPE fmi2GetString;
fmi2SetRealTYPE fmi2SetReal;
fmi2SetIntegerTYPE fmi2SetInteger;
fmi2SetBooleanTYPE fmi2SetBoolean;
fmi2SetStringTYPE fmi2SetString;
fmi2EnterEventModeTYPE fmi2EnterEventMode;
fmi2NewDiscreteStatesTYPE fmi2NewDiscreteStates;
fmi2EnterContinuousTimeModeTYPE fmi2EnterContinuousTimeMode;
fmi2CompletedIntegratorStepTYPE fmi2CompletedIntegratorStep;
fmi2SetTimeTYPE fmi2SetTime;
fmi2SetContinuousStatesTYPE fmi2SetContinuousStates;
fmi2GetDerivativesTYPE fmi2GetDerivatives;
fmi2GetEventIndicatorsTYPE fmi2GetEventIndicators;
fmi2GetContinuousStatesTYPE fmi2GetContinuousStates;
fmi2GetNominalsOfContinuousStatesTYPE fmi2GetNominalsOfContinuousStates;
fmi2SetRealInputDerivativesTYPE fmi2SetRealInputDerivatives;
fmi2GetRealOutputDerivativesTYPE fmi2GetRealOutputDerivatives;
fmi2GetDirectionalDerivativeTYPE fmi2GetDirectionalDerivative;
fmi2DoStepTYPE fmi2DoStep;
fmi2CancelStepTYPE fmi2CancelStep;
fmi2GetStatusTYPE fmi2GetStatus;
fmi2GetRealStatusTYPE fmi2GetRealStatus;
fmi2GetIntegerStatusTYPE fmi2GetIntegerStatus;
fmi2GetBooleanStatusTYPE fmi2GetBooleanStatus;
fmi2GetStringStatusTYPE fmi2GetStringStatus;
fmi2GetFMUstateTYPE fmi2GetFMUstate;
fmi2SetFMUstateTYPE fmi2SetFMUstate;
fmi2FreeFMUstateTYPE fmi2FreeFMUstate;
fmi2SerializedFMUstateSizeTYPE fmi2SerializedFMUstateSize;
fmi2SerializeFMUstateTYPE fmi2SerializeFMUstate;
fmi2DeSerializeFMUstateTYPE fmi2DeSerializeFMUstate;
}

namespace fmitest {

// An initialised model-exchange instance into continuous-time mode: the event
// iteration until no new discrete states are needed, then the mode switch.
// The first status that is not fmi2OK, or fmi2OK.
inline fmi2Status enterContinuousTime(fmi2Component c) {
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = fmi2True;
    while (info.newDiscreteStatesNeeded)
        if (const fmi2Status s = fmi2NewDiscreteStates(c, &info); s != fmi2OK) return s;
    return fmi2EnterContinuousTimeMode(c);
}

}  // namespace fmitest
