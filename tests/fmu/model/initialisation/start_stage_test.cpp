// The start stage of the drone's initialisation, the first initial
// equations and the pre values of the controllers' discrete variables, on a
// seeded instance; slot lists as the model documents them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "fmu/model/initialisation/start_sections.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"

namespace {

using fmutest::bitsOf;
using fmutest::DroneSectionTest;
namespace drone = altivex::drone;

// Quiet NaN is the seed for slots and derivatives that a section should leave alone, so std::isnan
// shows a slot was never written, and any value the code does write, even 0.0, differs from the
// seed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The discrete variables of the six controllers, per pre-value row j: the
// slot (or for row 8 the three slots) receiving pre value 11p + j.
constexpr int kRows[11][6] = {
    {974, 1003, 1030, 1062, 1099, 1127}, {960, 989, 1015, 1048, 1085, 1113}, {963, 992, 1018, 1051, 1088, 1116},
    {964, 993, 1019, 1052, 1089, 1117},  {967, 996, 1022, 1055, 1092, 1120}, {968, 997, 1023, 1056, 1093, 1121},
    {969, 998, 1024, 1057, 1094, 1122},  {970, 999, 1025, 1058, 1095, 1123}, {962, 991, 1017, 1050, 1087, 1115},
    {978, 1007, 1034, 1066, 1103, 1131}, {971, 1000, 1027, 1059, 1096, 1124},
};
// For each controller p, the two slots that hold the held sample: the restore step writes pre
// value 11p + 8 to both, while the start and pre-value checks read only the second, which carries
// pre value 11p + 10.
constexpr int kHeldSampleCopies[6][2] = {{975, 979}, {1004, 1008}, {1031, 1035},
                                         {1063, 1067}, {1100, 1104}, {1128, 1132}};

// Slots that the start stage sets to exactly 1.0; there are 76 of them, in four rows of 19, which
// gives the 76 in the 66 + 76 + 225 total checked below.
constexpr int kOnes[] = {
    2502, 2527, 2531, 2569, 2573, 2605, 2609, 3362, 3389, 3393, 3432, 3436, 3630, 3659, 3663, 3701, 3705, 3739, 3743,
    3928, 3953, 3957, 3995, 3999, 4031, 4035, 4788, 4815, 4819, 4858, 4862, 5056, 5085, 5089, 5127, 5131, 5165, 5169,
    5354, 5379, 5383, 5421, 5425, 5457, 5461, 6214, 6241, 6245, 6284, 6288, 6481, 6510, 6514, 6552, 6556, 6590, 6594,
    6781, 6806, 6810, 6848, 6852, 6884, 6888, 7641, 7668, 7672, 7711, 7715, 7908, 7937, 7941, 7979, 7983, 8017, 8021,
};
// Zero slots: single slots and ranges [a, b].
constexpr int kZeroRanges[][2] = {
    {1244, 1246}, {1388, 1390}, {1458, 1460}, {1490, 1492}, {1634, 1636}, {1704, 1706}, {1736, 1738}, {1950, 1952},
    {1982, 1984}, {2148, 2150}, {2192, 2194}, {2223, 2225}, {2393, 2401}, {2503, 2504}, {2525, 2525}, {2528, 2530},
    {2532, 2532}, {2567, 2567}, {2570, 2572}, {2574, 2574}, {2603, 2603}, {2606, 2608}, {2610, 2610}, {2871, 2873},
    {3123, 3125}, {3364, 3364}, {3387, 3387}, {3391, 3392}, {3394, 3394}, {3430, 3430}, {3434, 3435}, {3437, 3437},
    {3632, 3632}, {3657, 3657}, {3661, 3662}, {3664, 3664}, {3699, 3699}, {3703, 3704}, {3706, 3706}, {3737, 3737},
    {3741, 3742}, {3744, 3744}, {3929, 3930}, {3951, 3951}, {3954, 3956}, {3958, 3958}, {3993, 3993}, {3996, 3998},
    {4000, 4000}, {4029, 4029}, {4032, 4034}, {4036, 4036}, {4297, 4299}, {4549, 4551}, {4790, 4790}, {4813, 4813},
    {4817, 4818}, {4820, 4820}, {4856, 4856}, {4860, 4861}, {4863, 4863}, {5058, 5058}, {5083, 5083}, {5087, 5088},
    {5090, 5090}, {5125, 5125}, {5129, 5130}, {5132, 5132}, {5163, 5163}, {5167, 5168}, {5170, 5170}, {5355, 5356},
    {5377, 5377}, {5380, 5382}, {5384, 5384}, {5419, 5419}, {5422, 5424}, {5426, 5426}, {5455, 5455}, {5458, 5460},
    {5462, 5462}, {5723, 5725}, {5975, 5977}, {6216, 6216}, {6239, 6239}, {6243, 6244}, {6246, 6246}, {6282, 6282},
    {6286, 6287}, {6289, 6289}, {6483, 6483}, {6508, 6508}, {6512, 6513}, {6515, 6515}, {6550, 6550}, {6554, 6555},
    {6557, 6557}, {6588, 6588}, {6592, 6593}, {6595, 6595}, {6782, 6783}, {6804, 6804}, {6807, 6809}, {6811, 6811},
    {6846, 6846}, {6849, 6851}, {6853, 6853}, {6882, 6882}, {6885, 6887}, {6889, 6889}, {7150, 7152}, {7402, 7404},
    {7643, 7643}, {7666, 7666}, {7670, 7671}, {7673, 7673}, {7709, 7709}, {7713, 7714}, {7716, 7716}, {7910, 7910},
    {7935, 7935}, {7939, 7940}, {7942, 7942}, {7977, 7977}, {7981, 7982}, {7984, 7984}, {8015, 8015}, {8019, 8020},
    {8022, 8022},
};
// Indices into F_ that the start stage sets to +0.0; every other entry of the first 24 must still
// be NaN afterwards.
constexpr int kZeroDerivatives[] = {0, 1, 2, 6, 7, 8, 10, 13, 16, 19};

// The 66 discrete variables that hold start values: rows 0..9 (row 8 by its
// first slot) and the held sample zeroOrderHold.ySample.
std::set<int> discreteSlots() {
    // A set, so a slot shared by two rows would make the result smaller than 66 and fail the size
    // check in the first test; row 10 is left out here because its slot is restored by a call of
    // its own.
    std::set<int> s;
    for (int p = 0; p < 6; ++p) {
        for (int j = 0; j < 10; ++j) s.insert(kRows[j][p]);
        s.insert(kHeldSampleCopies[p][1]);
    }
    return s;
}

// Everything starts as NaN, so the test can tell exactly which slots storeStartValues wrote: each
// zero slot must hold +0.0 by bit pattern, each listed one slot must hold 1.0, and the changed set
// must be those lists with nothing else.
TEST_F(DroneSectionTest, StartStageWritesItsConstantsAndNothingElse) {
    // assign both resizes W_ to kW entries and fills it, so the before copy covers every slot that
    // changedSlots compares.
    W_.assign(kW, kNaN);
    for (double& x : F_) x = kNaN;
    const std::vector<double> before = W_;
    int QiErr = 0;
    altivex::EquationFrame f = frame(&QiErr);
    drone::storeStartValues(f);

    std::set<int> zeros = discreteSlots();
    EXPECT_EQ(zeros.size(), 66u);
    for (const auto& r : kZeroRanges)
        for (int k = r[0]; k <= r[1]; ++k) zeros.insert(k);
    // The 225 range slots must not overlap the 66 discrete slots, otherwise the set would come out
    // smaller than the sum.
    EXPECT_EQ(zeros.size(), 66u + 225u);
    std::set<int> expected = zeros;
    for (int k : kOnes) {
        EXPECT_EQ(W_[k], 1.0) << k;
        expected.insert(k);
    }
    // Comparing bits rather than values rejects a stored -0.0, which == 0.0 would accept.
    for (int k : zeros) EXPECT_EQ(bitsOf(W_[k]), bitsOf(0.0)) << k;
    const std::vector<int> changed = changedSlots(before);
    EXPECT_EQ(std::set<int>(changed.begin(), changed.end()), expected);
    // The vector's length, and not just its set, must match: this fails if a slot is in both kOnes
    // and the zero list, or if changedSlots reports a slot twice.
    EXPECT_EQ(changed.size(), 66u + 76u + 225u);

    std::set<int> derivatives(std::begin(kZeroDerivatives), std::end(kZeroDerivatives));
    // Only the first 24 derivatives are inspected; the listed ones must be +0.0 by bits and all
    // others untouched.
    for (int k = 0; k < 24; ++k) {
        if (derivatives.count(k)) EXPECT_EQ(bitsOf(F_[k]), bitsOf(0.0)) << k;
        else EXPECT_TRUE(std::isnan(F_[k])) << k;
    }
}

// Each discrete slot gets a distinct value 100p + j, so a pre value taken from the wrong row or
// controller fails the check at index 11p + j; for example p = 2, j = 3 must give pre[25] = 203.
TEST_F(DroneSectionTest, PreValuesComeFromTheDiscreteVariablesAndGoBackToThem) {
    for (int p = 0; p < 6; ++p) {
        for (int j = 0; j < 10; ++j) W_[kRows[j][p]] = 100 * p + j;
        W_[kHeldSampleCopies[p][1]] = 100 * p + 10;  // the held sample is the output's pre value
    }
    int QiErr = 0;
    altivex::EquationFrame f = frame(&QiErr);
    drone::storePreValues(f);
    const double* pre = altivex::preValues(d());
    for (int p = 0; p < 6; ++p)
        for (int j = 0; j <= 10; ++j) EXPECT_EQ(pre[11 * p + j], 100 * p + j) << p << " " << j;
    // The documented examples.
    EXPECT_EQ(pre[0], W_[974]);
    // Index 10 of each controller comes from the second held-sample copy, not from row 10's slot:
    // pre[10] = W[979], and likewise pre[32] = 11·2 + 10 and pre[65] = 11·5 + 10.
    EXPECT_EQ(pre[10], W_[979]);
    EXPECT_EQ(pre[22], W_[1030]);
    EXPECT_EQ(pre[32], W_[1035]);
    EXPECT_EQ(pre[65], W_[1132]);

    // Back: states and held samples first, then the rest and the last output;
    // the outputs of the other controllers wait for their own equations.
    for (int k = 0; k < 66; ++k) altivex::preValues(d())[k] = 1000 + k;
    // Refilling with NaN lets each restore call's writes be told apart from the last test's seeds
    // and from each other.
    W_.assign(kW, kNaN);
    const std::vector<double> before = W_;
    // The first restore writes rows 2..8 and both held-sample copies of all six controllers; the
    // set comparison below demands nothing more.
    drone::restoreControllerStates(f);
    std::set<int> group1;
    for (int p = 0; p < 6; ++p) {
        for (int j = 2; j <= 8; ++j) {
            EXPECT_EQ(W_[kRows[j][p]], 1000 + 11 * p + j);
            group1.insert(kRows[j][p]);
        }
        for (int s : kHeldSampleCopies[p]) {
            // Both copies receive 11p + 8, the same pre value as row 8's slot, not the 11p + 10
            // that storePreValues read from the second copy.
            EXPECT_EQ(W_[s], 1000 + 11 * p + 8);
            group1.insert(s);
        }
    }
    std::vector<int> changed = changedSlots(before);
    EXPECT_EQ(std::set<int>(changed.begin(), changed.end()), group1);
    // This writes rows 0, 1 and 9 of every controller (18 slots) plus one output, kRows[10][5] =
    // 1124, whose pre value is 11·5 + 10 = 65.
    drone::restoreControllerRemainder(f);
    for (int p = 0; p < 6; ++p)
        for (int j : {0, 1, 9}) EXPECT_EQ(W_[kRows[j][p]], 1000 + 11 * p + j);
    EXPECT_EQ(W_[1124], 1000 + 65);
    changed = changedSlots(before);
    EXPECT_EQ(changed.size(), group1.size() + 18 + 1);
    // Controllers 0..4 keep their output slot NaN until restoreControllerOutput is called with
    // their index; each call writes pre value 11p + 10.
    for (int p = 0; p < 5; ++p) {
        EXPECT_TRUE(std::isnan(W_[kRows[10][p]]));
        drone::restoreControllerOutput(f, p);
        EXPECT_EQ(W_[kRows[10][p]], 1000 + 11 * p + 10);
    }
}

// The matrices are read row-major: R·w = (0·1 + 1·2, −1·1, 3) = (2, −1, 3) goes to the state
// X_[3..5] and to two copies in W_, and R·z = (5, 4, 0.5) goes to the derivatives F_[3..5].
TEST_F(DroneSectionTest, FirstInitialEquationsResolveStartVectorsWithTheStartOrientation) {
    // A rotation about the third axis by 90 degrees for the chassis, a
    // general matrix for the second chassis shape.
    const double rotation[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) W_[1284 + i] = rotation[i];
    for (int i = 0; i < 9; ++i) W_[1530 + i] = i + 1;
    const double w[3] = {1, 2, 3}, z[3] = {-4, 5, 0.5}, v[3] = {0.5, 0.25, -1};
    for (int i = 0; i < 3; ++i) {
        W_[1255 + i] = w[i];
        W_[1259 + i] = z[i];
        W_[1501 + i] = v[i];
    }
    // Four values that the first initial equations must copy unchanged into slots 2044..2047.
    for (int i = 0; i < 4; ++i) W_[2040 + i] = 0.1 * (i + 1);
    int QiErr = 0;
    altivex::EquationFrame f = frame(&QiErr);
    drone::firstInitialEquations(f);
    const double X[3] = {2, -1, 3}, Fd[3] = {5, 4, 0.5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(X_[3 + i], X[i]);
        EXPECT_EQ(W_[1187 + i], X[i]);
        EXPECT_EQ(W_[8377 + i], X[i]);
        EXPECT_EQ(F_[3 + i], Fd[i]);
    }
    // (1 2 3; 4 5 6; 7 8 9) * (0.5, 0.25, -1)
    EXPECT_EQ(W_[2381], -2.0);
    EXPECT_EQ(W_[2382], -2.75);
    EXPECT_EQ(W_[2383], -3.5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(W_[2044 + i], W_[2040 + i]);
}

}  // namespace
