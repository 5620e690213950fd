// The four propeller drives at initialisation: the control module's output
// for each propeller, the relation that it is negative (relations 7 to 10),
// the output cut to 0 while the relation holds, the motor force, and the DC
// motor's scalar equation Jp * der(w) = -(f + bp * w).
#include "fmu/model/initialisation/start_sections.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/relation_runtime.hpp"

namespace altivex::drone {

namespace {

constexpr int kNoController = -1;
// The output of controlModule.limiter2, shared by the four sums.
constexpr int kLimiterOutput = 1038;
// The outputs of discretePID and discretePID4 or discretePID2 (W slots).
constexpr int kFirstControllerOutput = 971;

// dCmotor.bp lies two parameters after dCmotor.Jp (the force gain between).
constexpr int kDampingOffset = 2;
// A relation lhs < rhs for the relation evaluator without texts.
constexpr int kLessThan = 1;
// logFlags bit asking for the minimum-norm report of a scalar system.
constexpr int kLogMinimumNorm = 0x1000;
// Flag of the singular-system report: raise it as an error.
constexpr int kSingularIsError = 2;

struct DriveMember {
    int relation;
    // sum := DP[a] * W[1038] + DP[a + 1] * W[971]; output := DP[b] * sum + DP[b + 1] * W[second]
    int sum;
    int sumGain;
    int output;
    int outputGain;
    int secondInput;
    int controllerBeforeSum;     // controller outputs restored from their pre values first
    int controllerBeforeOutput;
    int guardedInput;
    int force;                   // propeller.force.frame_b.f[3] := -DP[forceGain] * guarded input
    int forceGain;
    int inertia;                 // dCmotor.Jp (DP); bp two places further
    int speed;                   // dCmotor.w (X); der(w) is F at the same index
    const char* relationText;
    const char* expressionText;
    const char* variableText;
    const char* numeratorText;
    const char* denominatorText;
};

constexpr DriveMember kDrives[] = {
    {7, 1073, 57, 952, 83, 1096, 0, 4, 4931, 4764, 281, 280, 14, "controlModule.y2 < 0", "(controlModule.y2)-(0)",
     "der(propeller3.dCmotor.w)", " -(propeller3.force.frame_b.f[3]+propeller3.dCmotor.bp*propeller3.dCmotor.w)",
     "propeller3.dCmotor.Jp"},
    {8, 1072, 55, 951, 79, 1096, kNoController, kNoController, 3505, 3338, 231, 230, 11, "controlModule.y1 < 0",
     "(controlModule.y1)-(0)", "der(propeller1.dCmotor.w)",
     " -(propeller1.force.frame_b.f[3]+propeller1.dCmotor.bp*propeller1.dCmotor.w)", "propeller1.dCmotor.Jp"},
    {9, 1040, 43, 953, 85, 1027, kNoController, 2, 7785, 7617, 382, 381, 20, "controlModule.y3 < 0",
     "(controlModule.y3)-(0)", "der(propellerRev2.dCmotor.w)",
     " -(propellerRev2.force.frame_b.f[3]+propellerRev2.dCmotor.bp*propellerRev2.dCmotor.w)",
     "propellerRev2.dCmotor.Jp"},
    {10, 1039, 41, 950, 81, 1027, kNoController, kNoController, 6358, 6190, 331, 330, 17, "controlModule.y < 0",
     "(controlModule.y)-(0)", "der(propellerRev1.dCmotor.w)",
     " -(propellerRev1.force.frame_b.f[3]+propellerRev1.dCmotor.bp*propellerRev1.dCmotor.w)",
     "propellerRev1.dCmotor.Jp"},
};

void driveAtStart(EquationFrame& f, const DriveMember& m) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    const int logFlags = f.flags ? f.flags->logFlags : 0;

    if (m.controllerBeforeSum != kNoController) restoreControllerOutput(f, m.controllerBeforeSum);
    W[m.sum] = DP[m.sumGain] * W[kLimiterOutput] + DP[m.sumGain + 1] * W[kFirstControllerOutput];
    if (m.controllerBeforeOutput != kNoController) restoreControllerOutput(f, m.controllerBeforeOutput);
    W[m.output] = DP[m.outputGain] * W[m.sum] + DP[m.outputGain + 1] * W[m.secondInput];
    const double v = W[m.output];

    // The relation output < 0.
    const RelationSlot r = relationOf(f.data, m.relation);
    *r.nominal = relationNominal(v);
    *r.value = v - 0.0;
    if (f.data->eventFlag) handleevent5Instance(f.data, m.relationText, m.expressionText, m.relation, logFlags,
                                                kLessThan, 0);
    double* crossing = f.crossings + 2 * m.relation - 2;
    crossing[0] = *r.value - *r.epsilonState;
    crossing[1] = crossing[0];
    *r.state = 1;

    W[m.guardedInput] = *r.crossingFlag != 0 ? 0.0 : W[m.output];
    W[m.force] = -DP[m.forceGain] * W[m.guardedInput];

    // Jp * der(w) = -(f + bp * w), solved for der(w).
    double& derivative = f.derivatives[m.speed];
    derivative = 0.0;
    const double denominator = DP[m.inertia];
    const double numerator = -(W[m.force] + DP[m.inertia + kDampingOffset] * f.states[m.speed]);
    if (!(denominator == 0.0)) {
        derivative = numerator / denominator;
    } else if (!(numerator == 0.0)) {
        reportSingularScalarSystem(m.variableText, m.numeratorText, m.denominatorText, numerator, denominator,
                                   kSingularIsError);
    } else if (logFlags & kLogMinimumNorm) {
        reportMinimumNormScalar(m.variableText, derivative);
    }
}

}  // namespace

void propellerDrivesAtStart(EquationFrame& f) {
    for (const DriveMember& m : kDrives) driveAtStart(f, m);
}

}  // namespace altivex::drone
