// Generated from the drone model's member tables: the bound-parameter members of
// each family in evaluation order, with their positions and texts.
#include "fmu/model/bound_parameters/bound_parameter_members.hpp"

namespace altivex::drone {

// One row per sampled PID controller, in the order the controllers are bound. ki, kd and kp are DP
// indices; the next three numbers are W indices. In the first row the gains read DP[13], DP[14]
// and DP[15], samplePeriod is W[954], its b lies at W[955..957] and its period at W[958]. The
// distances to the sampler and hold periods are not the same in every row (18 then 22 in the
// first, 19 then 23 in the third), so each row lists all of its positions. The texts name each
// division in the guard's message.
const ControllerMember kControllers[kControllerCount] = {
    {13, 14, 15, 954, 972, 976,
     "controlModule.discretePID.kd", "2*controlModule.discretePID.kd",
     "controlModule.discretePID.samplePeriod"},
    {22, 23, 24, 983, 1001, 1005,
     "controlModule.discretePID1.kd", "2*controlModule.discretePID1.kd",
     "controlModule.discretePID1.samplePeriod"},
    {31, 32, 33, 1009, 1028, 1032,
     "controlModule.discretePID2.kd", "2*controlModule.discretePID2.kd",
     "controlModule.discretePID2.samplePeriod"},
    {45, 46, 47, 1042, 1060, 1064,
     "controlModule.discretePID3.kd", "2*controlModule.discretePID3.kd",
     "controlModule.discretePID3.samplePeriod"},
    {60, 61, 62, 1079, 1097, 1101,
     "controlModule.discretePID4.kd", "2*controlModule.discretePID4.kd",
     "controlModule.discretePID4.samplePeriod"},
    {69, 70, 71, 1107, 1125, 1129,
     "controlModule.discretePID5.kd", "2*controlModule.discretePID5.kd",
     "controlModule.discretePID5.samplePeriod"},
};

// Rows in the order the bodies' start states are bound. Row 4 is the chassis cylinder's body,
// which bindChassisCylinder reads as kRigidBodies[4], so kBodyShapes skips it. Only row 0 sets
// computesNullRotation, since the first body stores the guess that later bodies share. The nine
// start parameters of a row are DP[D..D+8], e.g. DP[97..105] for row 0, and its R_start matrix
// goes to W[A+36..A+44], here W[1284..1292]. The texts keep their embedded newlines because they
// are the equation texts reported for the library calls.
const RigidBodyMember kRigidBodies[kRigidBodyCount] = {
    {1248, 97, 1302, 1310, true,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\ndroneChassis1.bodyShape.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\ndroneChassis1.bodyShape.body.R_start, \ndroneChassis1.bodyShape.body.sequence_angleStates, \n0)"},
    {1494, 118, 1548, 1556, false,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\ndroneChassis1.bodyShape1.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\ndroneChassis1.bodyShape1.body.R_start, \ndroneChassis1.bodyShape1.body.sequence_angleStates, \n0)"},
    {1740, 139, 1794, 1802, false,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\ndroneChassis1.bodyShape2.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\ndroneChassis1.bodyShape2.body.R_start, \ndroneChassis1.bodyShape2.body.sequence_angleStates, \n0)"},
    {1986, 160, 2040, 2052, false,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\ndroneChassis1.bodyShape3.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\ndroneChassis1.bodyShape3.body.R_start, \ndroneChassis1.bodyShape3.body.sequence_angleStates, \n0)"},
    {2227, 174, 2281, 2289, false,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\ndroneChassis1.bodyCylinder.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\ndroneChassis1.bodyCylinder.body.R_start, \ndroneChassis1.bodyCylinder.body.sequence_angleStates, \n0)"},
    {2875, 195, 2932, 2940, false,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\npropeller1.bodyShape4.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\npropeller1.bodyShape4.body.R_start, \npropeller1.bodyShape4.body.sequence_angleStates, \n0)"},
    {3127, 216, 3181, 3189, false,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\npropeller1.bodyShape5.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\npropeller1.bodyShape5.body.R_start, \npropeller1.bodyShape5.body.sequence_angleStates, \n0)"},
    {4301, 245, 4358, 4366, false,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\npropeller3.bodyShape4.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\npropeller3.bodyShape4.body.R_start, \npropeller3.bodyShape4.body.sequence_angleStates, \n0)"},
    {4553, 266, 4607, 4615, false,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\npropeller3.bodyShape5.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\npropeller3.bodyShape5.body.R_start, \npropeller3.bodyShape5.body.sequence_angleStates, \n0)"},
    {5727, 295, 5784, 5792, false,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\npropellerRev1.bodyShape4.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\npropellerRev1.bodyShape4.body.R_start, \npropellerRev1.bodyShape4.body.sequence_angleStates, \n0)"},
    {5979, 316, 6033, 6041, false,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\npropellerRev1.bodyShape5.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\npropellerRev1.bodyShape5.body.R_start, \npropellerRev1.bodyShape5.body.sequence_angleStates, \n0)"},
    {7154, 346, 7211, 7219, false,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\npropellerRev2.bodyShape4.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\npropellerRev2.bodyShape4.body.R_start, \npropellerRev2.bodyShape4.body.sequence_angleStates, \n0)"},
    {7406, 367, 7460, 7468, false,
     "Modelica.Mechanics.MultiBody.Frames.to_Q(\npropellerRev2.bodyShape5.body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())",
     "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\npropellerRev2.bodyShape5.body.R_start, \npropellerRev2.bodyShape5.body.sequence_angleStates, \n0)"},
};

// One row per body shape; rigidBody points into kRigidBodies and passes over row 4. Row 0 has
// massParameter -1, so copyBodyMassData takes its mass from W[kBoundShapeMass] instead of DP.
// Traced through row 1 (C = 1452): W[1452..1454] = DP[108..110], mass W[1455] = DP[111], the six
// inertia values W[1456..1461] = DP[112..117], and the symmetric matrix goes to W[1493..1501].
// That body's start parameters then begin at DP[118], right after the inertia values. The width is
// W[L+1] = W[L] / DP[7], e.g. W[1407] = W[1406] / DP[7].
const BodyShapeMember kBodyShapes[kBodyShapeCount] = {
    {1163, 1209, 1234, 88, -1, 91, &kRigidBodies[0],
     "droneChassis1.bodyShape.length", "droneChassis1.bodyShape.frameTranslation.length"},
    {1406, 1452, 1480, 108, 111, 112, &kRigidBodies[1],
     "droneChassis1.bodyShape1.length", "droneChassis1.bodyShape1.frameTranslation.length"},
    {1652, 1698, 1726, 129, 132, 133, &kRigidBodies[2],
     "droneChassis1.bodyShape2.length", "droneChassis1.bodyShape2.frameTranslation.length"},
    {1898, 1944, 1972, 150, 153, 154, &kRigidBodies[3],
     "droneChassis1.bodyShape3.length", "droneChassis1.bodyShape3.frameTranslation.length"},
    {2790, 2842, 2861, 185, 188, 189, &kRigidBodies[5],
     "propeller1.bodyShape4.length", "propeller1.bodyShape4.frameTranslation.length"},
    {3042, 3094, 3113, 206, 209, 210, &kRigidBodies[6],
     "propeller1.bodyShape5.length", "propeller1.bodyShape5.frameTranslation.length"},
    {4216, 4268, 4287, 235, 238, 239, &kRigidBodies[7],
     "propeller3.bodyShape4.length", "propeller3.bodyShape4.frameTranslation.length"},
    {4468, 4520, 4539, 256, 259, 260, &kRigidBodies[8],
     "propeller3.bodyShape5.length", "propeller3.bodyShape5.frameTranslation.length"},
    {5642, 5694, 5713, 285, 288, 289, &kRigidBodies[9],
     "propellerRev1.bodyShape4.length", "propellerRev1.bodyShape4.frameTranslation.length"},
    {5894, 5946, 5965, 306, 309, 310, &kRigidBodies[10],
     "propellerRev1.bodyShape5.length", "propellerRev1.bodyShape5.frameTranslation.length"},
    {7069, 7121, 7140, 336, 339, 340, &kRigidBodies[11],
     "propellerRev2.bodyShape4.length", "propellerRev2.bodyShape4.frameTranslation.length"},
    {7321, 7373, 7392, 357, 360, 361, &kRigidBodies[12],
     "propellerRev2.bodyShape5.length", "propellerRev2.bodyShape5.frameTranslation.length"},
};

// Each sensor row reads r from DP[r..r+2] and r_shape from DP[rShape..rShape+2]; for the GPS these
// are DP[387..389] and DP[390..392]. The length direction is stored at W[8200..8202], followed by
// length, width and height. Each row uses three equation temporaries from the given first one, so
// the GPS uses 7..9 and the accelerometer 10..12, and the two never overlap. The first text is the
// squared distance that is checked, the second the length that is reported.
const SensorShapeMember kSensorShapes[kSensorShapeCount] = {
    {387, 390, 8200, 7,
     "(gPS.fixed.r[1]-gPS.fixed.r_shape[1])*(gPS.fixed.r[1]-gPS.fixed.r_shape[1])+(gPS.fixed.r[2]-gPS.fixed.r_shape[2])*(gPS.fixed.r[2]-gPS.fixed.r_shape[2])+(gPS.fixed.r[3]-gPS.fixed.r_shape[3])*(gPS.fixed.r[3]-gPS.fixed.r_shape[3])",
     "gPS.fixed.length"},
    {398, 401, 8405, 10,
     "(accelerometer.fixed.r[1]-accelerometer.fixed.r_shape[1])*(accelerometer.fixed.r[1]-accelerometer.fixed.r_shape[1])+(accelerometer.fixed.r[2]-accelerometer.fixed.r_shape[2])*(accelerometer.fixed.r[2]-accelerometer.fixed.r_shape[2])+(accelerometer.fixed.r[3]-accelerometer.fixed.r_shape[3])*(accelerometer.fixed.r[3]-accelerometer.fixed.r_shape[3])",
     "accelerometer.fixed.length"},
};

// Same order as kRigidBodies: each entry is one below that row's startQuaternion (1301 against
// 1302, 2280 against 2281 for the cylinder's body). The gaps between bodies differ, so the slots
// are listed rather than computed, and a change to a row's startQuaternion must change the
// matching entry here.
const int kGravitySlots[kRigidBodyCount] = {1301, 1547, 1793, 2039, 2280, 2931, 3180, 4357, 4606, 5783, 6032, 7210, 7459};

}  // namespace altivex::drone
