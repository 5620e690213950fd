// The member tables of the level-3 families: sample clocks, controllers,
// limiters, visual points, relative rotations and negated copies.
#include "fmu/model/level3/level3_members.hpp"

namespace altivex::drone {

const SampleClock kSampleClocks[kSampleClockCount] = {
    {0, 77, 1129, 1130, 1131},  {1, 76, 1125, 1126, 1127},  {2, 75, 1111, 1112, 1113},
    {3, 21, 976, 977, 978},     {4, 20, 972, 973, 974},     {5, 19, 958, 959, 960},
    {6, 68, 1101, 1102, 1103},  {7, 67, 1097, 1098, 1099},  {8, 66, 1083, 1084, 1085},
    {9, 39, 1032, 1033, 1034},  {10, 38, 1028, 1029, 1030}, {11, 37, 1013, 1014, 1015},
    {12, 30, 1005, 1006, 1007}, {13, 29, 1001, 1002, 1003}, {14, 28, 987, 988, 989},
    {15, 53, 1064, 1065, 1066}, {16, 52, 1060, 1061, 1062}, {17, 51, 1046, 1047, 1048},
};

const int kFirstSampleOrder[kSampleClockCount] = {5, 4, 3, 14, 13, 12, 11, 10, 9, 17, 16, 15, 8, 7, 6, 2, 1, 0};

// The texts of a transfer function's guarded division, from its path.
#define ALTIVEX_TRANSFER_TEXTS(P)                                                                              \
    P ".transferFunction.u-(" P ".transferFunction.a[2]*pre(" P ".transferFunction.x[1])+" P                \
      ".transferFunction.a[3]*pre(" P ".transferFunction.x[2]))",                                            \
        P ".transferFunction.a[1]"

const PidController kPidControllers[kPidCount] = {
    {69, 1114, 1108, 6, 7, 1120, 1121, 1115, 1116, 1128, 1132, 2, 1, 0,
     ALTIVEX_TRANSFER_TEXTS("controlModule.discretePID5")},
    {13, 961, 955, 8, 9, 967, 968, 962, 963, 975, 979, 5, 4, 3, ALTIVEX_TRANSFER_TEXTS("controlModule.discretePID")},
    {60, 1086, 1080, 10, 11, 1092, 1093, 1087, 1088, 1100, 1104, 8, 7, 6,
     ALTIVEX_TRANSFER_TEXTS("controlModule.discretePID4")},
    {31, 1016, 1010, 12, 13, 1022, 1023, 1017, 1018, 1031, 1035, 11, 10, 9,
     ALTIVEX_TRANSFER_TEXTS("controlModule.discretePID2")},
    {22, 990, 984, 14, 15, 996, 997, 991, 992, 1004, 1008, 14, 13, 12,
     ALTIVEX_TRANSFER_TEXTS("controlModule.discretePID1")},
    {45, 1049, 1043, 16, 17, 1055, 1056, 1050, 1051, 1063, 1067, 17, 16, 15,
     ALTIVEX_TRANSFER_TEXTS("controlModule.discretePID3")},
};

#undef ALTIVEX_TRANSFER_TEXTS

const LimiterMember kLimiter1 = {1077, 59, 1074, 1078, 1086, 8362, 3,
                                 "controlModule.limiter1.u > controlModule.limiter1.uMax",
                                 "(controlModule.limiter1.u) - (controlModule.limiter1.uMax)",
                                 "controlModule.limiter1.u < controlModule.limiter1.uMin",
                                 "(controlModule.limiter1.u) - (controlModule.limiter1.uMin)"};
const LimiterMember kLimiter = {1059, 54, 1068, 1026, 1016, 8363, 5,
                                "controlModule.discretePID3.y > controlModule.limiter.uMax",
                                "(controlModule.discretePID3.y) - (controlModule.limiter.uMax)",
                                "controlModule.discretePID3.y < controlModule.limiter.uMin",
                                "(controlModule.discretePID3.y) - (controlModule.limiter.uMin)"};

const PropellerVisual kPropellerVisuals[kPropellerCount] = {
    {true, 0, 2688, 2691, 2761, 3002, 3013, 3254, 3324, 2979, 3231, 186},
    {false, 1704, 4114, 4117, 4187, 4428, 4439, 4680, 4750, 4405, 4657, 236},
    {false, 1458, 5540, 5543, 5613, 5854, 5865, 6106, 6176, 5831, 6083, 286},
    {false, 1950, 6967, 6970, 7040, 7281, 7292, 7533, 7603, 7258, 7510, 337},
};

const ChassisPoint kChassisPoints[kPropellerCount] = {
    {true, 0, 1349, 89, 1372},
    {false, 1458, 1595, 109, 1618},
    {false, 1704, 1844, 130, 1867},
    {false, 1950, 2094, 151, 2117},
};

const RelativeRotation kRelativeRotations[kPropellerCount] = {
    {6967, 7839, 7848, 7801, 7802},
    {5540, 6412, 6421, 6374, 6375},
    {2688, 3561, 3570, 3523, 3524},
    {4114, 4987, 4996, 4949, 4950},
};

// The negated chassis rows, then per propeller (propeller1, propeller3,
// propellerRev1, propellerRev2) its twelve rows.
const NegatedCopy kNegatedCopies[kNegatedCopyCount] = {
    {2367, 2378, 3, false},
    {1839, 2375, 3, false},
    {2089, 2372, 3, false},
    {3434, 3430, 1, false},
    {3417, 3352, 1, false},
    {3391, 3387, 1, false},
    {3334, 228, 1, true},
    {2571, 2567, 1, false},
    {2553, 2494, 3, false},
    {2607, 2603, 1, false},
    {2529, 2525, 1, false},
    {3703, 3699, 1, false},
    {3687, 3620, 1, false},
    {3741, 3737, 1, false},
    {3661, 3657, 1, false},
    {4860, 4856, 1, false},
    {4843, 4778, 1, false},
    {4817, 4813, 1, false},
    {4760, 278, 1, true},
    {3997, 3993, 1, false},
    {3979, 3920, 3, false},
    {4033, 4029, 1, false},
    {3955, 3951, 1, false},
    {5129, 5125, 1, false},
    {5113, 5046, 1, false},
    {5167, 5163, 1, false},
    {5087, 5083, 1, false},
    {6286, 6282, 1, false},
    {6269, 6204, 1, false},
    {6243, 6239, 1, false},
    {6186, 328, 1, true},
    {5423, 5419, 1, false},
    {5405, 5346, 3, false},
    {5459, 5455, 1, false},
    {5381, 5377, 1, false},
    {6554, 6550, 1, false},
    {6538, 6471, 1, false},
    {6592, 6588, 1, false},
    {6512, 6508, 1, false},
    {7713, 7709, 1, false},
    {7696, 7631, 1, false},
    {7670, 7666, 1, false},
    {7613, 379, 1, true},
    {6850, 6846, 1, false},
    {6832, 6773, 3, false},
    {6886, 6882, 1, false},
    {6808, 6804, 1, false},
    {7981, 7977, 1, false},
    {7965, 7898, 1, false},
    {8019, 8015, 1, false},
    {7939, 7935, 1, false},
};

}  // namespace altivex::drone
