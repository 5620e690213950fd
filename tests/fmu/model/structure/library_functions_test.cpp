// The generated Modelica library functions: their branches against rotations
// from an independent source, their error texts, and the function-name stack
// and scratch marks around each call.
#include <gmock/gmock.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "fmu/model/structure/library_functions.hpp"
#include "fmu/support/integer_arrays.hpp"
#include "fmu/support/real_arrays.hpp"
#include "tests/fmu/support/array_fixture.hpp"

namespace {

using fmutest::ArrayTest;
using fmutest::unwinds;
using fmutest::values;
using ::testing::ElementsAre;

// Builds a real vector of the same length as v and copies the values over by index. An empty v
// gives a zero-length vector.
RealArray vec(std::vector<double> v) {
    RealArray a = RealAllocVector(static_cast<int>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) a.data[i] = v[i];
    return a;
}

// Fills a 3x3 real matrix from nine values in storage order, which the tests read row-major, so
// v[0..2] is the first row. The loop reads v[0..8] without checking, so v must hold at least nine
// entries.
RealArray mat3(std::vector<double> v) {
    RealArray a = RealAllocMatrix(3, 3);
    for (int i = 0; i < 9; ++i) a.data[i] = v[i];
    return a;
}

// Integer version of vec. It builds the axis sequences for axesRotationsAngles, where 1, 2 and 3
// stand for x, y and z as in the reference comment below.
IntegerArray sequenceOf(std::vector<int> v) {
    IntegerArray a = IntegerAllocVector(static_cast<int>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) a.data[i] = v[i];
    return a;
}

// Transformation matrices T (frame 1 to frame 2, row-major) and their
// quaternions {vector part, scalar part}, from scipy 1.10's Rotation: for a
// rotation r, T = r.as_matrix().T and Q = r.as_quat(). The rotations are
// from_rotvec([0.3,-0.5,0.2]) (branch c4), ([2.9,0.4,-0.3]) (c1; c4 just
// below its limit), ([0.1,3.0,0.2]) (c2), ([-0.2,0.3,3.05]) (c3).
struct RotationCase {
    // Streamed into failure messages, so a mismatch names the branch that the rotation is meant to
    // reach.
    const char* branch;
    // Nine row-major entries of the frame transformation passed to from_T.
    std::vector<double> T;
    // Expected quaternion with the vector part first and the scalar last. The test also expects -Q
    // back when the guess is negated.
    std::vector<double> Q;
};

// One rotation per branch, in the order c4, c1, c2, c3. Each entry is run twice, once with the
// guess Q and once with -Q.
const std::vector<RotationCase> kRotations{
    {"c4",
     {0.8595338985586632, 0.11491695393636675, 0.4979915370029221, -0.2602267140480945, 0.937032437284918,
      0.23292116428443665, -0.43986763295823095, -0.3297943376922552, 0.8353156052067087},
     {0.14763625576652628, -0.2460604262775438, 0.09842417051101753, 0.9528748528860296}},
    {"c1",
     {0.9428318904281532, 0.24512627573394719, -0.22579002488258718, 0.2853937810927889, -0.9437157254427833,
      0.16718558330658195, -0.1721000177374649, -0.22206696849555468, -0.9597227961229002},
     {0.9805955348656545, 0.13525455653319374, -0.1014409173998953, 0.09923881405789436}},
    {"c2",
     {-0.988932428422811, 0.07483833706026606, -0.12810884169258557, 0.05717045243682315, 0.9889992675419094,
      0.13642576065294995, 0.13690942765905817, 0.12759181834122849, -0.9823319889479566},
     {0.033167352107291846, 0.9950205632187554, 0.06633470421458369, 0.06658612875656204}},
    {"c3",
     {-0.9890552757505094, 0.057104753041348294, -0.1360467151024611, -0.082517223958576, -0.9784667462016646,
      0.18919232100615876, -0.12231340588935381, 0.19834786048156364, 0.9724698231730033},
     {-0.06508004163749398, 0.09762006245624097, 0.9924706349717831, 0.0351703043092791}},
};

// Rotation about coordinate axis k (0 x, 1 y, 2 z) by angle as a frame
// transformation, written out by hand: e e' + (I - e e') cos - skew(e) sin.
using Matrix3 = std::array<double, 9>;

// Keeps axis k fixed and rotates the two other indices, taken cyclically. Example: k = 2 gives i =
// 0 and j = 1, so m = [[c, s, 0], [-s, c, 0], [0, 0, 1]]. This is the expected planarRotation(z,
// a) in RotationMatricesAndAngles.
Matrix3 planar(int k, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    // Cyclic order keeps the sign of s the same for every axis: k = 0 uses (1, 2) and k = 1 uses
    // (2, 0).
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    Matrix3 m{};
    m[k * 3 + k] = 1;
    m[i * 3 + i] = c;
    m[j * 3 + j] = c;
    m[i * 3 + j] = s;
    m[j * 3 + i] = -s;
    return m;
}

// Row-major product r = a b. r starts at zero because the inner loop adds into it.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}

class LibraryFunctionTest : public ArrayTest {
protected:
    // The frame around a call: stack top, frame word and the place just
    // above the result.
    void expectFrameRestored(const RealArray& result, FunctionNameNode* stackBefore, std::int32_t frameWordBefore) {
        // The stack and frame word must match their values before the call. The mark must lie
        // RealNrElements(result) past result.data, so a 3-vector result puts it at data + 3.
        ThreadRuntimeContext* ctx = getThreadContext();
        EXPECT_EQ(ctx->functionStack, stackBefore);
        EXPECT_EQ(ctx->frameWord, frameWordBefore);
        EXPECT_EQ(ctx->currentMark.place.Realbuffer, result.data + RealNrElements(result));
    }
    // A call from equation code: the equation's node at the bottom.
    void enterEquation() {
        // The equation node is the only stack entry, since next is nullptr, and the frame word is
        // 7. Callers later pass &equationNode and 7 to expectFrameRestored. The node's name
        // appears as the last line of an error's function stack.
        ThreadRuntimeContext* ctx = getThreadContext();
        ctx->equationNode.name = "q = to_Q(R, Q_guess)";
        ctx->equationNode.next = nullptr;
        ctx->functionStack = &ctx->equationNode;
        ctx->frameWord = 7;
    }
};

TEST_F(LibraryFunctionTest, FromTBranchesMatchTheReferenceRotations) {
    // Each reference matrix is checked within 1e-14 against the quaternion whose sign follows the
    // guess.
    for (const auto& c : kRotations) {
        const RealArray T = mat3(c.T);
        // Q and -Q describe the same rotation, so the guess alone decides which one comes back.
        for (double sign : {1.0, -1.0}) {
            std::vector<double> guess = c.Q;
            for (double& g : guess) g *= sign;
            const RealArray Qg = vec(guess);
            const RealArray Q = Modelica_Mechanics_MultiBody_Frames_Quaternions_from_T(&T, &Qg);
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(Q.data[i], sign * c.Q[i], 1e-14) << c.branch;
        }
    }
    // Hand-derived: the identity (c4 = 4) and diag(1, -1, -1) (c1 = 4).
    const RealArray I = mat3({1, 0, 0, 0, 1, 0, 0, 0, 1});
    // With the identity matrix, the guess's sign decides between {0,0,0,1} and {0,0,0,-1}.
    const RealArray q0 = vec({0, 0, 0, 1}), q0neg = vec({0, 0, 0, -1});
    EXPECT_THAT(values(Modelica_Mechanics_MultiBody_Frames_Quaternions_from_T(&I, &q0)), ElementsAre(0, 0, 0, 1));
    EXPECT_THAT(values(Modelica_Mechanics_MultiBody_Frames_Quaternions_from_T(&I, &q0neg)),
                ElementsAre(0, 0, 0, -1));
    const RealArray halfTurnX = mat3({1, 0, 0, 0, -1, 0, 0, 0, -1});
    EXPECT_THAT(values(Modelica_Mechanics_MultiBody_Frames_Quaternions_from_T(&halfTurnX, &q0)),
                ElementsAre(1, 0, 0, 0));  // scalar product 0 keeps the sign
}

TEST_F(LibraryFunctionTest, FromTEdgeBranches) {
    // c4 exactly 0.04 is not above the limit (0.04000000000000001), and c4
    // is not the largest: here c2 = 2.04 wins.
    const RealArray T = mat3({-1, 0, 0, 0, 0.04, 0, 0, 0, 0});
    const RealArray q0 = vec({0, 0, 0, 1});
    const RealArray Q = Modelica_Mechanics_MultiBody_Frames_Quaternions_from_T(&T, &q0);
    // EXPECT_EQ is exact, so the y component must equal sqrt(2.04)/2 bit for bit.
    EXPECT_EQ(Q.data[1], std::sqrt(2.04) / 2);

    // The half turn about (1, 1, 0)/sqrt(2): c1 = c2 = 2 tie, the c3 branch
    // with paux4 = 0, reported from inside to_Q called by an equation.
    const MatrixVectorRecord R = makeMatrixVectorRecord(mat3({0, 1, 0, 1, 0, 0, 0, 0, -1}), vec({0, 0, 0}));
    enterEquation();
    // The zero denominator aborts the call by unwinding instead of returning a value.
    EXPECT_TRUE(unwinds([&] { Modelica_Mechanics_MultiBody_Frames_to_Q(&R, &q0); }));
    // The message quotes the expression and its operand values. The stack is listed innermost
    // first: from_T, then to_Q, then the equation node.
    EXPECT_THAT(lines(), ElementsAre("Error: The following error was detected at time: 0",
                                     "\nModel error - division by zero: (T[1, 2]-T[2, 1]) / (paux4) = (0) / (0)\n",
                                     "The stack of functions is:",
                                     "Modelica.Mechanics.MultiBody.Frames.Quaternions.from_T",
                                     "Modelica.Mechanics.MultiBody.Frames.to_Q", "q = to_Q(R, Q_guess)"));
    // After the unwind the stack is nullptr, not the equation node, so the error path empties the
    // whole stack.
    EXPECT_EQ(getThreadContext()->functionStack, nullptr);
}

TEST_F(LibraryFunctionTest, DimensionChecks) {
    const RealArray T = mat3({1, 0, 0, 0, 1, 0, 0, 0, 1});
    const RealArray T32 = RealAllocMatrix(3, 2);
    const RealArray v2 = vec({1, 0}), v3 = vec({1, 0, 0}), v4 = vec({0, 0, 0, 1});
    const MatrixVectorRecord narrow = makeMatrixVectorRecord(T32, v3);
    const MatrixVectorRecord R = makeMatrixVectorRecord(T, v3);
    const IntegerArray seq2 = sequenceOf({1, 2});
    // Every case shares this message and differs only in the failed condition text.
    const char* message = "Dimension check of input to function failed";
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* condition;
    };
    // Each case passes one argument of the wrong size. For example, from_T given the 3-vector v3
    // as T fails on size(T, 2) == 3, and resolve2 with the 3x2 matrix also fails on the column
    // count.
    const std::vector<Case> cases{
        {"to_Q matrix", [&] { Modelica_Mechanics_MultiBody_Frames_to_Q(&narrow, &v4); }, "size(T, 2) == 3"},
        {"to_Q guess", [&] { Modelica_Mechanics_MultiBody_Frames_to_Q(&R, &v3); }, "size(Q_guess, 1) == 4"},
        {"from_T rows", [&] { Modelica_Mechanics_MultiBody_Frames_Quaternions_from_T(&v3, &v4); }, "size(T, 2) == 3"},
        {"planarRotation",
         [&] { Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_planarRotation(&v4, 1.0); },
         "size(e, 1) == 3"},
        {"resolve1", [&] { Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_resolve1(&T, &v2); },
         "size(v2, 1) == 3"},
        {"resolve2", [&] { Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_resolve2(&T32, &v3); },
         "size(T, 2) == 3"},
        {"planarRotationAngle", [&] { Modelica_Mechanics_MultiBody_Frames_planarRotationAngle(&v3, &v3, &v2); },
         "size(v2, 1) == 3"},
        {"axesRotationsAngles", [&] { Modelica_Mechanics_MultiBody_Frames_axesRotationsAngles(&R, &seq2, 0.0); },
         "size(sequence, 1) == 3"},
    };
    // failsWith must match both the message and the condition. c.what names the case that failed.
    for (const auto& c : cases) EXPECT_TRUE(failsWith(c.call, message, c.condition)) << c.what;
}

TEST_F(LibraryFunctionTest, VectorFunctions) {
    // (3, 4) has the exact length 5, and its normalisation is (0.6, 0.8) within 1e-15.
    const RealArray v = vec({3, 4});
    enterEquation();
    EXPECT_EQ(Modelica_Math_Vectors_length(&v), 5.0);
    // A zero-length vector has length 0.0 and reports no error.
    const RealArray empty = RealAllocVector(0);
    EXPECT_EQ(Modelica_Math_Vectors_length(&empty), 0.0);
    const RealArray n = Modelica_Math_Vectors_normalizeWithAssert(&v);
    expectFrameRestored(n, &getThreadContext()->equationNode, 7);
    EXPECT_THAT(values(n), ElementsAre(::testing::DoubleNear(0.6, 1e-15), ::testing::DoubleNear(0.8, 1e-15)));

    const RealArray zero = vec({0, 0, 0});
    // The zero vector fails the assert length(v) > 0.0. The message prints v as {0,0,0}, and the
    // stack ends in the equation node set up above.
    EXPECT_TRUE(unwinds([&] { Modelica_Math_Vectors_normalizeWithAssert(&zero); }));
    EXPECT_THAT(lines(), ElementsAre("Error: The following error was detected at time: 0",
                                     "  Vector v={0,0,0} shall be normalized (= v/sqrt(v*v)), but this results in a "
                                     "division by zero.\nProvide a non-zero vector!\n  Failed condition: "
                                     "Modelica.Math.Vectors.length(v) > 0.0\n",
                                     "The stack of functions is:", "Modelica.Math.Vectors.normalizeWithAssert",
                                     "q = to_Q(R, Q_guess)"));

    // A NaN element makes the square root of v*v a model error, and length is reported as the
    // innermost function.
    const RealArray nan = vec({NAN});
    // Starts again from cleared marks and stack after the unwind above.
    resetMarksAndStack();
    EXPECT_TRUE(failed([&] { Modelica_Math_Vectors_length(&nan); }));
    ASSERT_GE(lines().size(), 4u);
    EXPECT_THAT(lines()[1], ::testing::StartsWith("\nModel error - sqrt (v*v) = sqrt ("));
    EXPECT_EQ(lines()[3], "Modelica.Math.Vectors.length");
}

TEST_F(LibraryFunctionTest, RotationMatricesAndAngles) {
    enterEquation();
    const RealArray z = vec({0, 0, 1}), x = vec({1, 0, 0}), y = vec({0, 1, 0});
    const double a = 0.7;
    // With a = 0.7, the result must match the hand-written layout of planar(2, a).
    const RealArray T = Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_planarRotation(&z, a);
    expectFrameRestored(T, &getThreadContext()->equationNode, 7);
    const std::vector<double> expected{std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(T.data[i], expected[i], 1e-15);

    const RealArray quarter = mat3({0, 1, 0, -1, 0, 0, 0, 0, 1});  // planarRotation(z, pi/2)
    // resolve2 multiplies by T, giving its first column (0, -1, 0). resolve1 multiplies by the
    // transpose, giving the first row (0, 1, 0).
    EXPECT_THAT(values(Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_resolve2(&quarter, &x)),
                ElementsAre(0, -1, 0));
    const RealArray r1 = Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_resolve1(&quarter, &x);
    expectFrameRestored(r1, &getThreadContext()->equationNode, 7);
    EXPECT_THAT(values(r1), ElementsAre(0, 1, 0));
    const RealArray minusY = vec({0, -1, 0});
    // The angle about z from x to -y is +pi/2, and from x to y it is -pi/2. This agrees with
    // resolve2 sending x to (0, -1, 0) under the quarter turn.
    EXPECT_DOUBLE_EQ(Modelica_Mechanics_MultiBody_Frames_planarRotationAngle(&z, &x, &minusY), M_PI / 2);
    EXPECT_DOUBLE_EQ(Modelica_Mechanics_MultiBody_Frames_planarRotationAngle(&z, &x, &y), -M_PI / 2);
    const RealArray nr = Modelica_Mechanics_MultiBody_Frames_Quaternions_nullRotation();
    expectFrameRestored(nr, &getThreadContext()->equationNode, 7);
    // The null rotation is the identity quaternion, with the scalar part last.
    EXPECT_THAT(values(nr), ElementsAre(0, 0, 0, 1));
    const RealArray q0 = vec({0, 0, 0, 1});
    const MatrixVectorRecord R = makeMatrixVectorRecord(quarter, x);
    // The quarter turn about z gives the half angle pi/4: q = (0, 0, sin(pi/4), cos(pi/4)). The
    // positive guess keeps the scalar positive.
    const RealArray q = Modelica_Mechanics_MultiBody_Frames_to_Q(&R, &q0);
    expectFrameRestored(q, &getThreadContext()->equationNode, 7);
    EXPECT_NEAR(q.data[2], std::sin(M_PI / 4), 1e-15);
    EXPECT_NEAR(q.data[3], std::cos(M_PI / 4), 1e-15);
}

// Transformation matrices of intrinsic rotations from scipy 1.10:
// T = Rotation.from_euler(seq, angles).as_matrix().T, with the sequences
// XYZ = {1, 2, 3}, ZYX = {3, 2, 1}, XYX = {1, 2, 1}, ZXZ = {3, 1, 3}.
struct EulerCase {
    // Axes 1 to 3 are applied in the order listed.
    std::vector<int> sequence;
    std::vector<double> T;
    // The angles given to from_euler, which axesRotationsAngles must give back. The first one is
    // also passed as the guess.
    std::vector<double> angles;
};

// Two sequences with three distinct axes and two that repeat the first axis. All are accepted
// because neighbouring axes differ.
const std::vector<EulerCase> kEuler{
    {{1, 2, 3},
     {0.27714649751343473, 0.7675600904854726, 0.5779630839508427, -0.7128628131458087, 0.5675744103749358,
      -0.41192948221921166, -0.644217687237691, -0.2978435767000478, 0.7044663052755917},
     {0.4, -0.7, 1.2}},
    {{3, 2, 1},
     {0.3980680463041947, -0.7821080382182702, -0.47942553860420306, -0.17313224508013547, -0.5772758917003391,
      0.7979835653540053, -0.9008701661310987, -0.2346477389960257, -0.36520320693961544},
     {-1.1, 0.5, 2.0}},
    {{1, 2, 1},
     {0.45359612142557715, 0.5032135280929486, -0.7355451745283357, -0.3470524928083927, 0.8599221259089613,
      0.37428398924839484, 0.8208563369208726, 0.08549902055847886, 0.5646988503799057},
     {0.6, 1.1, -0.4}},
    {{3, 1, 3},
     {0.6535702389094424, 0.33470907430486097, -0.6788341317213195, -0.6233235986868741, 0.7467822363709773,
      -0.2319137399138026, 0.4293176378066702, 0.5747052522978585, 0.6967067093471655},
     {2.5, 0.8, -1.9}},
};

TEST_F(LibraryFunctionTest, AxesRotationsAnglesMatchTheReference) {
    enterEquation();
    for (const auto& c : kEuler) {
        const MatrixVectorRecord R = makeMatrixVectorRecord(mat3(c.T), vec({0, 0, 0}));
        const IntegerArray seq = sequenceOf(c.sequence);
        // The first reference angle serves as the guess. Every returned angle must be within 1e-12
        // of its reference.
        const RealArray angles = Modelica_Mechanics_MultiBody_Frames_axesRotationsAngles(&R, &seq, c.angles[0]);
        expectFrameRestored(angles, &getThreadContext()->equationNode, 7);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(angles.data[i], c.angles[i], 1e-12) << c.sequence[0];
    }
    // Gimbal lock (row 3 of T along x, so A = B = 0): the guess is the first
    // angle, and the three rotations still compose to T.
    const std::vector<double> lockedT{0, 0, 1, 0, 1, 0, -1, 0, 0};
    const MatrixVectorRecord locked = makeMatrixVectorRecord(mat3(lockedT), vec({0, 0, 0}));
    const IntegerArray xyz = sequenceOf({1, 2, 3});
    const RealArray angles = Modelica_Mechanics_MultiBody_Frames_axesRotationsAngles(&locked, &xyz, 0.3);
    EXPECT_EQ(angles.data[0], 0.3);
    // The x rotation is applied first, then y, then z, matching {1, 2, 3}. Under gimbal lock the
    // first and third angles are not unique, so the test checks the product instead of fixed
    // values.
    const Matrix3 composed = multiply(planar(2, angles.data[2]), multiply(planar(1, angles.data[1]), planar(0, 0.3)));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(composed[i], lockedT[i], 1e-12) << i;
}

// Repeated neighbouring axes fail the sequence assert. The identity matrix is enough because the
// check only looks at the sequence.
TEST_F(LibraryFunctionTest, AxesRotationsAnglesRejectsEqualNeighbours) {
    const MatrixVectorRecord R = makeMatrixVectorRecord(mat3({1, 0, 0, 0, 1, 0, 0, 0, 1}), vec({0, 0, 0}));
    for (const auto& s : {std::vector<int>{1, 1, 2}, std::vector<int>{1, 2, 2}}) {
        const IntegerArray seq = sequenceOf(s);
        EXPECT_TRUE(failsWith([&] { Modelica_Mechanics_MultiBody_Frames_axesRotationsAngles(&R, &seq, 0.0); },
                              "input argument 'sequence[1:3]' is not valid",
                              "sequence[1] <> sequence[2] and sequence[2] <> sequence[3]"));
    }
    // Axis 4 is in range for neither check here: it fails as an array subscript out of range, not
    // as an invalid sequence.
    const IntegerArray outside = sequenceOf({1, 2, 4});
    EXPECT_TRUE(failsWith([&] { Modelica_Mechanics_MultiBody_Frames_axesRotationsAngles(&R, &outside, 0.0); },
                          "Array subscripting: scalar index out of range", "(i>=1)&&(i<=a.dims[a_dim])"));
    const IntegerArray valid = sequenceOf({1, 2, 1});
    // 1, 2, 1 repeats only the first and last axes, which is allowed, so the call returns
    // normally.
    EXPECT_FALSE(unwinds([&] { Modelica_Mechanics_MultiBody_Frames_axesRotationsAngles(&R, &valid, 0.0); }));
}

}  // namespace
