// The members of the level-3 families: each family's equations are written
// once over one member record and run for every row of its table. Positions
// are 0-based indices into W (auxiliaries), DP (real parameters), X (states)
// and the record's equation temporaries.
#pragma once

namespace altivex::drone {

// One sample() clock: its slot, start time DP[start], period W[period],
// trigger flag W[trigger] and first-sample flag W[firstSample].
struct SampleClock {
    int slot;
    int start;
    int period;
    int trigger;
    int firstSample;
};

// A sampled PID controller: a transfer function in controller canonical
// form (a[1..3] at DP[p+3..p+5], b[1..3] at W[b..b+2]) whose output an
// intermediate hold and a zero-order hold sample; pre() values are stored
// values of the record.
struct PidController {
    int parameters;               // p
    int input;                    // u
    int numerator;                // b[1]
    int preState1, preState2;     // stored pre(x[1]), pre(x[2])
    int newState;                 // z
    int extendedState;            // h[1..3]
    int output;                   // y
    int states;                   // x[1], x[2]
    int intermediate;
    int ySample;
    int transferClock, intermediateClock, holdClock;  // slots of kSampleClocks
    const char* numeratorText;
    const char* denominatorText;
};

// A limiter between an outer controller's held output and an inner
// controller: relations `upper` (u > uMax) and upper + 1 (u < uMin).
struct LimiterMember {
    int input;                    // W of u
    int maximum;                  // DP of uMax
    int minimum;                  // W of uMin
    int output;
    int nextInput;                // inner controller's input: output - angle
    int angle;
    int upper;
    const char* upperText;
    const char* upperCrossingText;
    const char* lowerText;
    const char* lowerCrossingText;
};

// One shape of an arrow: its run in W from `base`, its temporaries from
// `temporaries`, and the texts of its guarded operations.
struct ArrowShape {
    int base;
    int temporaries;
    const char* c1Text;
    const char* kText;
    const char* c3Text;
    const char* normArgumentText;
    const char* normText;
    const char* lengthText;       // abs_n_x
};

// A force or torque arrow. Torque arrows show a full vector with two heads;
// force arrows the third component with one head; torque1 arrows the third
// component, negated, with two heads.
struct ArrowMember {
    enum Kind : int { kTorque = 0, kForce = 1, kTorque1 = 2 };
    Kind kind;
    const char* name;
    bool originIsState;           // origin X[origin..] or W[origin..]
    int origin;
    int row1, row2;               // the frame rows; row 3 is the chassis row 3
    int vector;
    int scale;
    bool scaleIsParameter;        // DP[scale], else W[scale]
    int scaled;
    int length;
    int direction;                // e (full) or e1, _, e3
    int xAxis;
    int tail;
    int headTemporary;
    int headLength;
    int lineLength;
    int firstHead;
    int secondHead;               // -1: one head
    int shapeCount;
    ArrowShape shapes[3];         // arrowLine first
    const char* vectorTexts[3];
    const char* scaleText;
    const char* scaledTexts[3];
    const char* squareText;       // argument of the length root
    const char* lengthText;
};

// A propeller's visual points: frame origin, rows, the five shape positions
// and the points fixed in the chassis axes.
struct PropellerVisual {
    bool originIsState;
    int origin;
    int row1, row2;
    int shape1, shape2, shape3, shape4, shape5;
    int offsetA, offsetB;         // W of a and b
    int parameters;               // p
};

struct ChassisPoint {
    bool originIsState;
    int origin;
    int offset;                   // W of a
    int parameters;               // p
    int point;
};

// Relative rotation of a propeller to the chassis: propeller rows from
// W[frame], results from W[first], q at W[velocity].
struct RelativeRotation {
    int frame;
    int first;
    int velocity;
    int out1, out2;
};

// A negated copy W[destination + i] = -(source + i) for i < count.
struct NegatedCopy {
    int destination;
    int source;
    int count;
    bool sourceIsParameter;
};

inline constexpr int kSampleClockCount = 18;
inline constexpr int kPidCount = 6;
inline constexpr int kArrowCount = 12;
inline constexpr int kPropellerCount = 4;
inline constexpr int kNegatedCopyCount = 3 + 12 * kPropellerCount;

extern const SampleClock kSampleClocks[kSampleClockCount];      // by slot
extern const PidController kPidControllers[kPidCount];          // in evaluation order
extern const LimiterMember kLimiter1;
extern const LimiterMember kLimiter;
extern const ArrowMember kArrows[kArrowCount];                  // per propeller: torque, force, torque1
extern const PropellerVisual kPropellerVisuals[kPropellerCount];  // propeller1, propeller3, Rev1, Rev2
extern const ChassisPoint kChassisPoints[kPropellerCount];       // propeller1, Rev1, propeller3, Rev2
extern const RelativeRotation kRelativeRotations[kPropellerCount];  // Rev2, Rev1, propeller1, propeller3
extern const NegatedCopy kNegatedCopies[kNegatedCopyCount];
// First-sample flags: clock slots in evaluation order.
extern const int kFirstSampleOrder[kSampleClockCount];

}  // namespace altivex::drone
