// Numbers of the protocols between the run-time, the compiled model and the
// FMI layer: the DSblock requests and results, the model kinds, the FMU run
// states and the integration driver's action and status words.
#pragma once

namespace krt {

// Requests of a DSblock call: what the model evaluates.
enum DsblockRequest : int {
    kRequestStart = 0,        // start point / initialisation
    kRequestOutputs = 1,      // outputs
    kRequestDerivatives = 2,  // derivatives
    kRequestOutputPoint = 3,  // everything at an output point
    kRequestCrossings = 4,    // crossing functions
    kRequestEvent = 5,        // event iteration
    kRequestTerminal = 7,     // terminal section
};

// Results of a DSblock call (the model's QiErr).
enum DsblockResult : int {
    kResultOk = 0,
    kResultError = 1,
    kResultTerminate = -999,       // the model called terminate()
    kResultRepeat = -998,          // repeat as a start-point evaluation
    kResultHomotopyStart = -997,   // homotopy start refused
    kResultHomotopyNext = -996,    // next homotopy step
    kResultEventDone = -995,       // event evaluated, no relation changed
    kResultEventChanged = -994,    // event evaluated, a relation changed
    kResultEventDoneLate = -993,   // event evaluated; output flag 1 instead of 2
    kResultEventLast = -990,       // -995 .. -990: successful event evaluations
};

// -995 to -990: a successful outcome of the model's event handling.
constexpr bool isEventResult(int result) { return result >= kResultEventDone && result <= kResultEventLast; }

// Model kinds, as the model's description request reports them (also a
// method's DAE form).
enum ModelKind : int {
    kModelOde = 0,
    kModelDae = 1,
    kModelHdae = 2,
    kModelInlineDae = 3,
};

// The FMI layer's steering word of a model call (the instance data's run state).
enum FmuRunState : int {
    kRunNormal = 0,           // a normal evaluation
    kRunFirstPass = 2,        // first evaluation of initialisation or of a fresh event mode
    kRunFurtherPass = 3,      // a further event pass is wanted
    kRunLeaveInit = 4,        // leaving initialisation
    kRunNoEventPrep = 5,      // evaluate without event preparation
};

// The integration driver's action word: where its next call continues.
enum DriverAction : int {
    kActionStart = 1,         // a new run
    kActionAfterStart = 2,    // after the start output point
    kActionAfterGrid = 3,     // after a grid output point
    kActionAfterEvent = 4,    // after an event
    kActionIntegrate = 5,     // integrate
};

// What one call of the integration driver reports.
enum DriverStatus : int {
    kDriverOutputPoint = 0,
    kDriverEnd = 1,
    kDriverFailure = 2,
    kDriverTerminated = 3,    // the model requested termination at an event
    kDriverBadAction = 4,     // the action word had an impossible value
};

// Words of the model's basic integer record (0-based) that the run-time
// services read and write.
inline constexpr int kBasicIWordEvaluationMode = 3;  // 1 numeric Jacobian, 2 linearisation
inline constexpr int kBasicIWordStopRequest = 6;     // set to ask for a new state selection

}  // namespace krt
