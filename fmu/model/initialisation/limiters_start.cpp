// The control module's three limiters at initialisation: each bounds its
// input to [-uMax, uMax] through two relations of the event machinery and
// forms its output with homotopy, so that a continuation starts from the
// unlimited input.
#include "fmu/model/initialisation/start_sections.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/support/event_runtime.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/model_strings.hpp"
#include "fmu/support/relation_runtime.hpp"

namespace altivex::drone {

namespace {

// One limiter: input u (W), upper limit uMax (DP), lower limit uMin (W,
// bound to -uMax), relation k (u > uMax) and k + 1 (u < uMin), output (W).
struct LimiterMember {
    int input;
    int upperLimit;
    int lowerLimit;
    int relation;
    int output;
    const char* conditionText;
    const char* relationTexts[2];
    const char* crossingTexts[2];
};

constexpr LimiterMember kLimiters[] = {
    {1124, 78, 1133, 1, 1038, "controlModule.limiter2.uMax >= controlModule.limiter2.uMin",
     {"controlModule.discretePID5.y > controlModule.limiter2.uMax",
      "controlModule.discretePID5.y < controlModule.limiter2.uMin"},
     {"(controlModule.discretePID5.y) - (controlModule.limiter2.uMax)",
      "(controlModule.discretePID5.y) - (controlModule.limiter2.uMin)"}},
    {1077, 59, 1074, 3, 1078, "controlModule.limiter1.uMax >= controlModule.limiter1.uMin",
     {"controlModule.limiter1.u > controlModule.limiter1.uMax", "controlModule.limiter1.u < controlModule.limiter1.uMin"},
     {"(controlModule.limiter1.u) - (controlModule.limiter1.uMax)",
      "(controlModule.limiter1.u) - (controlModule.limiter1.uMin)"}},
    {1059, 54, 1068, 5, 1026, "controlModule.limiter.uMax >= controlModule.limiter.uMin",
     {"controlModule.discretePID3.y > controlModule.limiter.uMax",
      "controlModule.discretePID3.y < controlModule.limiter.uMin"},
     {"(controlModule.discretePID3.y) - (controlModule.limiter.uMax)",
      "(controlModule.discretePID3.y) - (controlModule.limiter.uMin)"}},
};

// Relation directions: true for a positive crossing value (u > uMax), for
// a negative one (u < uMin).
constexpr int kTrueWhenPositive = 0;
constexpr int kTrueWhenNegative = 1;

// Nominal magnitude of a relation on u: max(|u|, 1), 1 for a NaN u.
double relationNominal(double u) {
    if (u > 1) return u;
    if (-u > 1) return -u;
    return 1.0;
}

// Relation k on u with crossing value v, through the state-keeping
// evaluator; its truth value.
int evaluateRelation(EquationFrame& f, int k, double u, double v, const char* text, const char* crossingText,
                     int direction) {
    const RelationSlot r = relationOf(f.data, k);
    *r.nominal = relationNominal(u);
    *r.value = v;
    return handleevent5SInstance(f.data, text, crossingText, f.crossings, k,
                                 *f.request == krt::kRequestCrossings ? 1 : 0, *f.time,
                                 f.flags ? f.flags->logFlags : 0, direction, 0);
}

void limiterAtStart(EquationFrame& f, const LimiterMember& m) {
    double* W = f.auxiliaries;
    const double uMax = f.realParameters[m.upperLimit];
    W[m.lowerLimit] = -uMax;
    if (!(uMax >= W[m.lowerLimit])) {
        const char* lower = StringOfRealDefault(W[m.lowerLimit], 1, 0);
        const char* upper = StringOfRealDefault(uMax, 1, 0);
        const char* message = StringConcat(
            StringConcat(StringConcat(StringConcat("Limiter: Limits must be consistent. However, uMax (=", upper),
                                      ") < uMin (="),
                         lower),
            ")");
        modelAssert(uMax >= W[m.lowerLimit], m.conditionText, message);
    }
    resetMarksAndStack();

    const double u = W[m.input];
    double limited;
    if (evaluateRelation(f, m.relation, u, u - uMax, m.relationTexts[0], m.crossingTexts[0], kTrueWhenPositive)) {
        limited = uMax;
    } else {
        const double uMin = W[m.lowerLimit];
        limited = evaluateRelation(f, m.relation + 1, u, u - uMin, m.relationTexts[1], m.crossingTexts[1],
                                   kTrueWhenNegative)
                      ? uMin
                      : u;
    }
    W[m.output] = homotopy(limited, u, f.data);
}

}  // namespace

void limitersAtStart(EquationFrame& f) {
    double* W = f.auxiliaries;
    limiterAtStart(f, kLimiters[0]);
    restoreControllerOutput(f, 1);
    W[1077] = f.realParameters[87] * W[1000];  // controlModule.limiter1.u
    limiterAtStart(f, kLimiters[1]);
    restoreControllerOutput(f, 3);
    limiterAtStart(f, kLimiters[2]);
}

}  // namespace altivex::drone
