// The constants of the drone's auxiliaries: world and visualisation
// settings, the geometry blocks of the body shapes, the axis sequences and
// start-rotation vectors of the rigid bodies, the chassis cylinder's geometry
// and principal axes, and the numeric shape codes of the visual shapes.
#include "fmu/model/equations/constant_section.hpp"

#include <iterator>

#include "fmu/model/structure/string_variables.hpp"

namespace altivex::drone {
namespace {

// Vector constants, shared by every instance and never written.
constexpr double kZeros3[] = {0, 0, 0};
constexpr double kZeros6[] = {0, 0, 0, 0, 0, 0};
constexpr double kZeros9[] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr double kIdentityZeros6[] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
constexpr double kIdentityZeros9[] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr double kIdentityZeros15[] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr double kAxisSequence[] = {1, 2, 3};
constexpr double kGrey[] = {155, 155, 155};
constexpr double kGreen[] = {0, 230, 0};
constexpr double kWorldAxes[] = {0, 0, -1, 0.5};
constexpr double kWorldSizes[] = {0.2, 0.1, 0.05, 0.1, 0.05};
constexpr double kLabelSizes[] = {0.025, 1, 1};
// The colour and direction neighbourhood of every sphere's shape code.
constexpr double kSphereHead[] = {0, 0, 128, 255, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0};
constexpr double kArrowHead[] = {0, 0, -1, 0, 1, 0, 89000};
// Shape geometry blocks: a 3-vector along the shape, {0, 1, 0}, the length.
constexpr double kChassisFront[] = {0, 0.25, 0, 0, 1, 0, 0.25};
constexpr double kChassisRight[] = {0.25, 0, 0, 0, 1, 0, 0.25};
constexpr double kChassisBack[] = {0, -0.25, 0, 0, 1, 0, 0.25};
constexpr double kChassisLeft[] = {-0.25, 0, 0, 0, 1, 0, 0.25};
constexpr double kBladeForward[] = {0.154, 0, 0, 0, 1, 0, 0.154};
constexpr double kBladeBackward[] = {-0.154, 0, 0, 0, 1, 0, 0.154};
// Chassis cylinder: lengthDirection and length; principal axes row by row.
constexpr double kCylinderDirection[] = {0, 0, -0.25, 0.25};
constexpr double kCylinderAxes[] = {0, 0, -1, 0, 1, 0, 1, 0, 0};

// Numeric shape codes: 9.87e25 + c * 1e20 with the shape-type code c.
constexpr double kSphere = 9.87102e25;
constexpr double kCylinder = 9.87103e25;
constexpr double kCone = 9.87104e25;
constexpr double kPipeCylinder = 9.8711e25;

constexpr double kNinth = 0.1111111111111111;                 // nearest to 1/9
constexpr double kTwentySeventh = 0.037037037037037035;       // nearest to 1/27
constexpr double kMinusEighteenth = -0.05555555555555555;     // nearest to -1/18
constexpr double kThreeLabelSizes = 0x1.3333333333334p-4;     // 3 * 0.025, one unit above 0.075

#define TABLE(table) table, static_cast<int>(std::size(table))

// Share 0: the first statements, in the equation routine.
constexpr ScalarConstant kScalars0[] = {
    {21, 1}, {22, 1}, {23, 1}, {24, 2}, {30, 1}, {48, 1}, {54, kNinth}, {63, 0.525},
};
constexpr VectorConstant kVectors0[] = {
    {0, TABLE(kZeros3)},      {3, TABLE(kIdentityZeros6)}, {18, TABLE(kZeros3)}, {31, TABLE(kZeros9)},
    {42, TABLE(kGreen)},      {45, TABLE(kGreen)},         {49, TABLE(kWorldSizes)},
    {55, TABLE(kLabelSizes)},
};

// Share 1: the world, the first chassis shapes and the cylinder's r_shape.
constexpr ScalarConstant kScalars1[] = {
    {40, 0.25},  // world.gravityArrowLength
};
constexpr VectorConstant kVectors1[] = {
    {25, TABLE(kWorldAxes)},          // ..., world.axisLength (W[28])
    {1163 - 6, TABLE(kChassisFront)}, {1209 - 6, TABLE(kChassisFront)},
    {1406 - 6, TABLE(kChassisRight)}, {1452 - 6, TABLE(kChassisRight)},
    {1652 - 6, TABLE(kChassisBack)},
    {2138, TABLE(kZeros3)},           // droneChassis1.bodyCylinder.r_shape
};

// Share 2: the other shape blocks, the rigid bodies' sequences and start
// rotation vectors, the cylinder's geometry.
constexpr VectorConstant kVectors2[] = {
    {1698 - 6, TABLE(kChassisBack)},  {1898 - 6, TABLE(kChassisLeft)},  {1944 - 6, TABLE(kChassisLeft)},
    {2790 - 6, TABLE(kBladeForward)}, {2842 - 6, TABLE(kBladeForward)}, {3042 - 6, TABLE(kBladeBackward)},
    {3094 - 6, TABLE(kBladeBackward)}, {4216 - 6, TABLE(kBladeForward)}, {4268 - 6, TABLE(kBladeForward)},
    {4468 - 6, TABLE(kBladeBackward)}, {4520 - 6, TABLE(kBladeBackward)}, {5642 - 6, TABLE(kBladeForward)},
    {5694 - 6, TABLE(kBladeForward)}, {5894 - 6, TABLE(kBladeBackward)}, {5946 - 6, TABLE(kBladeBackward)},
    {7069 - 6, TABLE(kBladeForward)}, {7121 - 6, TABLE(kBladeForward)}, {7321 - 6, TABLE(kBladeBackward)},
    {7373 - 6, TABLE(kBladeBackward)},
    // Per rigid body at A: startSequence (A+3), sequence_angleStates (A+24),
    // R_start.vector (A+45).
#define RIGID_BODY(A) {(A) + 3, TABLE(kAxisSequence)}, {(A) + 24, TABLE(kAxisSequence)}, {(A) + 45, TABLE(kZeros3)}
    RIGID_BODY(1248), RIGID_BODY(1494), RIGID_BODY(1740), RIGID_BODY(1986), RIGID_BODY(2227),
    RIGID_BODY(2875), RIGID_BODY(3127), RIGID_BODY(4301), RIGID_BODY(4553), RIGID_BODY(5727),
    RIGID_BODY(5979), RIGID_BODY(7154), RIGID_BODY(7406),
#undef RIGID_BODY
    {2141, TABLE(kCylinderDirection)}, {2168, TABLE(kCylinderAxes)},
    // Off-diagonal inertia elements of the cylinder and of its body.
    {2184, TABLE(kZeros3)}, {2188, TABLE(kZeros3)}, {2220, TABLE(kZeros3)}, {2255, TABLE(kZeros3)},
    {2259, TABLE(kZeros3)},
};

// Share 3: shape codes.
constexpr ScalarConstant kScalars3[] = {
    {1371, kSphere}, {1617, kSphere}, {1866, kSphere}, {2116, kSphere}, {2429, kSphere}, {3001, kSphere},
    {3253, kSphere}, {4427, kSphere}, {4679, kSphere}, {5853, kSphere}, {6105, kSphere}, {7280, kSphere},
    {7532, kSphere},
    {104, kCylinder},  {258, kCylinder},  {304, kCylinder},  {351, kCylinder},  {509, kCylinder},
    {556, kCylinder},  {893, kCylinder},  {1346, kCylinder}, {1592, kCylinder}, {1838, kCylinder},
    {2088, kCylinder}, {2533, kCylinder}, {2661, kCylinder}, {2976, kCylinder}, {3225, kCylinder},
    {3323, kCylinder}, {3395, kCylinder}, {3665, kCylinder}, {3795, kCylinder}, {3959, kCylinder},
    {4087, kCylinder}, {4402, kCylinder}, {4651, kCylinder}, {4749, kCylinder}, {4821, kCylinder},
    {5091, kCylinder}, {5221, kCylinder}, {5385, kCylinder}, {5513, kCylinder}, {5828, kCylinder},
    {6077, kCylinder}, {6175, kCylinder}, {6247, kCylinder}, {6516, kCylinder}, {6646, kCylinder},
    {6812, kCylinder}, {6940, kCylinder}, {7255, kCylinder}, {7504, kCylinder}, {7602, kCylinder},
    {7674, kCylinder}, {7943, kCylinder}, {8073, kCylinder}, {8238, kCylinder}, {8443, kCylinder},
    {155, kCone},  {402, kCone},  {940, kCone},  {2575, kCone}, {2611, kCone}, {3438, kCone},
    {3707, kCone}, {3745, kCone}, {4001, kCone}, {4037, kCone}, {4864, kCone}, {5133, kCone},
    {5171, kCone}, {5427, kCone}, {5463, kCone}, {6290, kCone}, {6558, kCone}, {6596, kCone},
    {6854, kCone}, {6890, kCone}, {7717, kCone}, {7985, kCone}, {8023, kCone},
    {2366, kPipeCylinder},
};

// Share 4: the neighbourhoods of the sphere codes and the arrow heads.
#define SPHERE_HEAD(code) {(code) - 15, TABLE(kSphereHead)}
constexpr VectorConstant kVectors4[] = {
    SPHERE_HEAD(1371), SPHERE_HEAD(1617), SPHERE_HEAD(1866), SPHERE_HEAD(2116), SPHERE_HEAD(2429),
    SPHERE_HEAD(3001), SPHERE_HEAD(3253), SPHERE_HEAD(4427), SPHERE_HEAD(4679), SPHERE_HEAD(5853),
    SPHERE_HEAD(6105), SPHERE_HEAD(7280), SPHERE_HEAD(7532),
    {894, TABLE(kArrowHead)}, {941, TABLE(kArrowHead)},
};
#undef SPHERE_HEAD

// Share 5: scale factors of the visualisation.
constexpr ScalarConstant kScalars5[] = {
    {1266, kTwentySeventh}, {2402, kMinusEighteenth}, {2512, kThreeLabelSizes}, {3280, 4},
};

// Share 6: the highest constant entries.
constexpr ScalarConstant kScalars6[] = {
    {8316, 2}, {8404, 1}, {8432, 0},
};
constexpr VectorConstant kVectors6[] = {
    {8313, TABLE(kZeros3)},           {8317, TABLE(kZeros3)},        {8320, TABLE(kIdentityZeros6)},
    {8335, TABLE(kZeros3)},           {8338, TABLE(kIdentityZeros15)}, {8365, TABLE(kAxisSequence)},
    {8380, TABLE(kZeros6)},           {8386, TABLE(kIdentityZeros9)}, {8411, TABLE(kGrey)},
    {8414, TABLE(kIdentityZeros6)},   {8429, TABLE(kGrey)},
};

// Share 10, the tail: the orientation records and shape codes of the world's
// visual elements.
constexpr double kIdentityZeros3[] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
constexpr double kSecondAxisLength[] = {0, 0.525, 0};
constexpr double kThirdAxisLength[] = {0, 0, 0.525};
constexpr ScalarConstant kScalars10[] = {
    {437, 0},         {438, 0},         {440, 0},         {541, 0},        {545, 0},  {587, 0}, {614, 0},
    {627, 0},         {628, 0},         {638, 0},         {664, 0},        {603, kCylinder}, {760, kCylinder},
    {805, kCylinder}, {848, kCylinder}, {654, kCone},     {745, 0},        {749, 0},  {766, 0}, {790, 0},
    {794, 0},         {810, 0},         {833, 0},         {837, 0},        {852, 0},
};
constexpr VectorConstant kVectors10[] = {
    {428, TABLE(kSecondAxisLength)}, {563, TABLE(kIdentityZeros3)}, {615, TABLE(kIdentityZeros3)},
    {665, TABLE(kIdentityZeros3)},   {721, TABLE(kIdentityZeros3)}, {767, TABLE(kIdentityZeros3)},
    {811, TABLE(kIdentityZeros3)},   {680, TABLE(kThirdAxisLength)}, {689, TABLE(kZeros6)},
    {695, TABLE(kZeros3)},
};

#undef TABLE

#define SHARE(scalars, vectors) \
    {scalars, static_cast<int>(std::size(scalars)), vectors, static_cast<int>(std::size(vectors))}
#define SCALARS_ONLY(scalars) {scalars, static_cast<int>(std::size(scalars)), nullptr, 0}
#define VECTORS_ONLY(vectors) {nullptr, 0, vectors, static_cast<int>(std::size(vectors))}

}  // namespace

const ConstantShare kConstantSection[kConstantShares] = {
    SHARE(kScalars0, kVectors0),
    SHARE(kScalars1, kVectors1),
    VECTORS_ONLY(kVectors2),
    SCALARS_ONLY(kScalars3),
    VECTORS_ONLY(kVectors4),
    SCALARS_ONLY(kScalars5),
    SHARE(kScalars6, kVectors6),
    {nullptr, 0, nullptr, 0},
    {nullptr, 0, nullptr, 0},
    {nullptr, 0, nullptr, 0},
    SHARE(kScalars10, kVectors10),
};

const char* const kStringVariableTexts[kStringVariableSlots] = {
    "x", "y", "cylinder", "cone", "cylinder", "cylinder", "cylinder", "cone", "cylinder", "cylinder",
    "cylinder", "cone", "cylinder", "cylinder", "cylinder", "cylinder", "cone", "cylinder", "cylinder",
    "cylinder", "sphere", "cylinder", "cylinder", "cylinder", "sphere", "cylinder", "cylinder", "cylinder",
    "sphere", "cylinder", "cylinder", "cylinder", "sphere", "pipecylinder", "pipecylinder", "sphere",
    "cylinder", "cone", "cone", "cylinder", "cylinder", "cylinder", "cylinder", "sphere", "cylinder",
    "cylinder", "cylinder", "sphere", "cylinder", "cylinder", "cone", "cylinder", "cone", "cone", "cylinder",
    "cylinder", "cone", "cone", "cylinder", "cylinder", "cylinder", "cylinder", "sphere", "cylinder",
    "cylinder", "cylinder", "sphere", "cylinder", "cylinder", "cone", "cylinder", "cone", "cone", "cylinder",
    "cylinder", "cone", "cone", "cylinder", "cylinder", "cylinder", "cylinder", "sphere", "cylinder",
    "cylinder", "cylinder", "sphere", "cylinder", "cylinder", "cone", "cylinder", "cone", "cone", "cylinder",
    "cylinder", "cone", "cone", "cylinder", "cylinder", "cylinder", "cylinder", "sphere", "cylinder",
    "cylinder", "cylinder", "sphere", "cylinder", "cylinder", "cone", "cylinder", "cone", "cone", "cylinder",
    "cylinder", "cylinder", "cylinder", "cylinder",
};

namespace {

// The slots each share assigns, in the order it assigns them.
constexpr int kStringSlots0[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 23, 24,
                                 25, 27, 28, 29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 42, 43, 44, 46, 47, 48, 49,
                                 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 61, 62, 63, 65, 66, 67, 68, 69, 70, 71, 72};
constexpr int kStringSlots1[] = {73, 74, 75,  76,  77,  78,  80,  81,  82,  84,  85,  86,  87,  88, 89,
                                 90, 91, 92,  93,  94,  95,  96,  97,  99,  100, 101, 103, 104, 105, 106,
                                 107, 108, 109, 110, 111, 112, 113, 114, 115, 0,   1,   18,  22};
constexpr int kStringSlots2[] = {26, 30, 41, 45, 60, 64, 79, 83, 98, 102};

struct StringShare {
    const int* slots;
    int count;
};

constexpr StringShare kStringShares[] = {
    {kStringSlots0, static_cast<int>(std::size(kStringSlots0))},
    {kStringSlots1, static_cast<int>(std::size(kStringSlots1))},
    {kStringSlots2, static_cast<int>(std::size(kStringSlots2))},
};

}  // namespace

void assignStringVariables(ModelInstanceData* record, int n) {
    if (n < 0 || n >= static_cast<int>(std::size(kStringShares))) return;
    const StringShare& share = kStringShares[n];
    for (int i = 0; i < share.count; ++i)
        setStringVariable(record, kStringVariableTexts[share.slots[i]], share.slots[i]);
}

#undef SHARE
#undef SCALARS_ONLY
#undef VECTORS_ONLY

}  // namespace altivex::drone
