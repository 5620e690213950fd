// The members of the bound-parameter families: each family's equations are
// written once over one member record and run for every row of its table
// (bound_parameter_members.cpp, generated from the model's member tables).
// Positions are 0-based indices into DP (real parameters) and W (auxiliaries).
#pragma once

namespace altivex::drone {

// A sampled PID controller: gains in DP; samplePeriod W[S], its transfer
// function's b at W[S+1..S+3] and sample period at W[S+4].
struct ControllerMember {
    int ki, kd, kp;
    int samplePeriod;             // S
    int samplerPeriod;
    int holdPeriod;
    const char* kdText;           // the guard texts of kd/Ts and 2*kd/Ts
    const char* twoKdText;
    const char* samplePeriodText;
};

// A rigid body with a parameter-set start state. Its body's startAngles
// stand at W[A]; the nine start parameters (angles, angular velocity,
// angular acceleration) at DP[D..D+8].
struct RigidBodyMember {
    int startAngles;              // A
    int parameters;               // D
    int startQuaternion;
    int startAngleStates;
    bool computesNullRotation;    // the first body stores the shared guess
    const char* toQText;          // equation texts of its two library calls
    const char* anglesText;
};

// A body shape: its length W[L], frame-translation length W[F], body block
// from W[C], parameters from DP[D].
struct BodyShapeMember {
    int length;                   // L
    int frameLength;              // F
    int body;                     // C
    int centerOfMassParameter;    // D
    int massParameter;            // DP of mass; -1: the mass is itself bound (kBoundShapeMass)
    int inertiaParameter;         // DP of inertia11; inertia22, 33, 21, 31, 32 follow
    const RigidBodyMember* rigidBody;
    const char* lengthText;       // guard texts of the two divisions by the width fraction
    const char* frameLengthText;
};

// A sensor's fixed shape, placed by the points r and r_shape.
struct SensorShapeMember {
    int r;                        // DP[r..r+2]; r_shape at DP[rShape..rShape+2]
    int rShape;
    int lengthDirection;          // W[..+2]; length, width, height follow
    int temporaries;              // first of three equation temporaries
    const char* squaredLengthText;
    const char* lengthText;
};

inline constexpr int kControllerCount = 6;
inline constexpr int kRigidBodyCount = 13;
inline constexpr int kBodyShapeCount = 12;
inline constexpr int kSensorShapeCount = 2;

// The one bound mass among the shapes: droneChassis1.bodyShape.mass.
inline constexpr int kBoundShapeMass = 1147;
inline constexpr int kBoundShapeMassParameter = 184;

extern const ControllerMember kControllers[kControllerCount];
extern const RigidBodyMember kRigidBodies[kRigidBodyCount];   // the shapes' bodies, the cylinder's fifth
extern const BodyShapeMember kBodyShapes[kBodyShapeCount];
extern const SensorShapeMember kSensorShapes[kSensorShapeCount];
// Per rigid body the slot of the visual geometry's gravity, just before its
// start quaternion.
extern const int kGravitySlots[kRigidBodyCount];

}  // namespace altivex::drone
