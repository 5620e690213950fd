// Integer and Boolean arrays: wrapping arithmetic (clean under UBSan), the
// Boolean operations, conversions, the Integer range and the condition texts
// that name the Integer member.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "fmu/support/integer_arrays.hpp"
#include "fmu/support/real_arrays.hpp"
#include "tests/fmu/support/array_fixture.hpp"

namespace {

using fmutest::ArrayTest;
using fmutest::imat;
using fmutest::ivec;
using fmutest::unwinds;
using fmutest::values;
using ::testing::ElementsAre;

// The Integer limits serve as the wrap-around boundaries in the tests below.
constexpr int kMin = std::numeric_limits<int>::min();
constexpr int kMax = std::numeric_limits<int>::max();

// Arithmetic wraps as 32-bit two's complement: kMax + 1 becomes kMin.
TEST_F(ArrayTest, IntegerArithmeticWrapsAround) {
    EXPECT_EQ(IntegerSum(ivec({kMax, 1})), kMin);
    // -kMin does not fit, so it wraps back to kMin.
    EXPECT_THAT(values(IntegerNegate(ivec({kMin, 5}))), ElementsAre(kMin, -5));
    EXPECT_EQ(IntegerSumAbs(ivec({-3, 4})), 7);
    // |kMin| likewise wraps to kMin, so the sum of absolute values is kMin.
    EXPECT_EQ(IntegerSumAbs(ivec({kMin})), kMin);
    // 65536 * 65536 = 2^32 wraps to 0. kMax * 2 = 2^32 - 2 wraps to -2.
    EXPECT_EQ(IntegerProduct(ivec({65536, 65536})), 0);
    EXPECT_EQ(IntegerProduct(ivec({kMax, 2})), -2);
    EXPECT_THAT(values(IntegerAdd(ivec({kMax, kMin}), ivec({1, -1}))), ElementsAre(kMin, kMax));
    EXPECT_THAT(values(IntegerSubtract(ivec({kMin}), ivec({1}))), ElementsAre(kMax));
    EXPECT_THAT(values(IntegerScale(ivec({kMax, 3}), 2)), ElementsAre(-2, 6));
    // kMax + kMax = 2^32 - 2, which wraps to -2.
    EXPECT_EQ(IntegerScalarProduct(ivec({kMax, kMax}), ivec({1, 1})), -2);
    // The 1 x 2 row times (1, 1) gives kMax + 1, which wraps to kMin.
    EXPECT_THAT(values(IntegerMatVec(imat(1, 2, {kMax, 1}), ivec({1, 1}))), ElementsAre(kMin));
    // For (x, y, z) = (kMin, 1, 2) the row-major matrix is [0, -z, y; z, 0, -x; -y, x, 0]. The -x
    // entry wraps to kMin.
    EXPECT_THAT(values(IntegerSkew(ivec({kMin, 1, 2}))), ElementsAre(0, -2, 1, 2, 0, kMin, -1, kMin, 0));
    // The cross product is (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3).
    EXPECT_THAT(values(IntegerCross(ivec({1, 2, 3}), ivec({4, 5, 6}))), ElementsAre(-3, 6, -3));

    // A 3 x 0 array has no elements, so max, min, sum, sum of absolutes and product return their
    // start values kMin, kMax, 0, 0 and 1.
    const IntegerArray empty = IntegerAllocDims(2, 3, 0);
    EXPECT_EQ(IntegerMax(empty), kMin);
    EXPECT_EQ(IntegerMin(empty), kMax);
    EXPECT_EQ(IntegerSum(empty), 0);
    EXPECT_EQ(IntegerSumAbs(empty), 0);
    EXPECT_EQ(IntegerProduct(empty), 1);
    EXPECT_EQ(IntegerMax(ivec({-4, 9, 2})), 9);
    EXPECT_EQ(IntegerMin(ivec({-4, 9, 2})), -4);
}

TEST_F(ArrayTest, BooleanOperations) {
    // Any nonzero value counts as true, and results are 0 or 1: not is 1 only for 0, and 2 and 3
    // gives 1.
    EXPECT_THAT(values(IntegerNot(ivec({0, 1, 5, -2}))), ElementsAre(1, 0, 0, 0));
    EXPECT_THAT(values(IntegerAnd(ivec({2, 0, 7}), ivec({3, 3, 0}))), ElementsAre(1, 0, 0));
    EXPECT_THAT(values(IntegerOr(ivec({2, 0, 7}), ivec({3, 3, 0}))), ElementsAre(1, 1, 1));
    // -1 counts as true as well.
    EXPECT_THAT(values(IntegerOr(ivec({0, 0}), ivec({0, -1}))), ElementsAre(0, 1));
}

TEST_F(ArrayTest, IntegerConversions) {
    // IntegerFromRealData truncates toward zero: 2.9 gives 2 and -1.7 gives -1.
    const double stored[3] = {1.0, 2.9, -1.7};
    const IntegerArray a = IntegerFromRealData(stored, 1, 3);
    EXPECT_THAT(values(a), ElementsAre(1, 2, -1));
    RealArray r = RealAllocVector(4);
    // IntegerFromReal is expected to round down: -0.5 gives -1, 2147483647.9 gives kMax, and
    // -2147483648.0 is exactly kMin.
    const double edge[4] = {-2147483648.0, 2147483647.9, -0.5, 0.0};
    for (int i = 0; i < 4; ++i) r.data[i] = edge[i];
    EXPECT_THAT(values(IntegerFromReal(r)), ElementsAre(kMin, kMax, -1, 0));

    // No Integer value: NaN and values beyond the range are model errors.
    const char* message = "Real value outside the Integer range (or not a number) converted to Integer";
    const char* condition = "(x>=-2147483648.0)&&(x<2147483648.0)";
    // NaN, 2^31, -2^31 - 1 and infinity each fail in both conversions, with the same message and
    // condition.
    for (double bad : {std::nan(""), 2147483648.0, -2147483649.0, double{INFINITY}}) {
        RealArray one = RealAllocVector(1);
        one.data[0] = bad;
        EXPECT_TRUE(failsWith([&] { IntegerFromReal(one); }, message, condition)) << bad;
        const double data[1] = {bad};
        EXPECT_TRUE(failsWith([&] { IntegerFromRealData(data, 1, 1); }, message, condition)) << bad;
    }
    // Truncation keeps values just outside the range that truncate into it.
    const double nearEdge[2] = {-2147483648.9, 2147483647.5};
    // -2147483648.9 truncates to kMin and 2147483647.5 to kMax, so neither fails.
    EXPECT_THAT(values(IntegerFromRealData(nearEdge, 1, 2)), ElementsAre(kMin, kMax));
}

TEST_F(ArrayTest, IntegerRanges) {
    // stop is included when a step lands on it (1, 4, 7, 10). A stride pointing away from stop
    // gives an empty range, and a stride larger than the span gives start alone.
    EXPECT_THAT(values(IntegerRange(1, 10, 3)), ElementsAre(1, 4, 7, 10));
    EXPECT_THAT(values(IntegerRange(5, 1, -2)), ElementsAre(5, 3, 1));
    EXPECT_THAT(values(IntegerRange(5, 1, 1)), ElementsAre());
    EXPECT_THAT(values(IntegerRange(1, 2, 5)), ElementsAre(1));
    // The count is exact even where stop - start leaves the Integer range.
    EXPECT_THAT(values(IntegerRange(kMax - 1, kMax, 1)), ElementsAre(kMax - 1, kMax));
    // kMin, then kMin + kMax = -1, then -1 + kMax = kMax - 1; one more step would pass kMax. In
    // the next line kMax + kMin = -1, and another step would fall below kMin.
    EXPECT_THAT(values(IntegerRange(kMin, kMax, kMax)), ElementsAre(kMin, -1, kMax - 1));
    EXPECT_THAT(values(IntegerRange(kMax, kMin, kMin)), ElementsAre(kMax, -1));
    // A zero stride is a model error.
    EXPECT_TRUE(failsWith([] { IntegerRange(1, 2, 0); }, "range requires non-zero stride", "stride!=0"));
}

TEST_F(ArrayTest, IntegerMatrixPower) {
    const IntegerArray a = imat(3, 3, {1, 1, 0, 0, 1, 1, 1, 0, 1});
    // Power 0 gives the 3 x 3 identity.
    EXPECT_THAT(values(IntegerMatPower(a, 0)), ElementsAre(1, 0, 0, 0, 1, 0, 0, 0, 1));
    // Power 1 returns a's own data pointer.
    EXPECT_EQ(IntegerMatPower(a, 1).data, a.data);
    const IntegerArray five = IntegerMatMul(IntegerMatMul(IntegerMatMul(IntegerMatMul(a, a), a), a), a);
    // Power 5 must equal four successive multiplications by a.
    EXPECT_EQ(values(IntegerMatPower(a, 5)), values(five));
    EXPECT_THAT(values(IntegerIdentity(2)), ElementsAre(1, 0, 0, 1));
}

// The twins report the Real member's messages with their own condition texts.
TEST_F(ArrayTest, IntegerFailuresNameTheIntegerMember) {
    // a is 2 x 3 and b is 3 x 2. MatMul(a, a) therefore fails on the inner sizes 3 and 2, power 2
    // of a fails as non-square, and column index 4 is beyond a's 3. noRecords is 0 x 3 and holds
    // nothing.
    const IntegerArray a = IntegerAllocDims(2, 2, 3), b = IntegerAllocDims(2, 3, 2);
    RealArray noRecords = RealAllocDims(2, 0, 3);
    // Each case gives a label, the call, the message and the condition text. The record-slice case
    // still names the Real member in its condition.
    expectFailures({
        {"and", [&] { IntegerAnd(a, b); }, "and of arrays require arguments of matching size",
         "IntegerMatchingSizes(a,b)"},
        {"or", [&] { IntegerOr(a, b); }, "or of arrays require arguments of matching size",
         "IntegerMatchingSizes(a,b)"},
        {"assign", [&] { IntegerAssign(a, b); }, "Array dimensions did not match", "IntegerMatchingSizes(a,b)"},
        {"add res", [&] { IntegerAddRes(b, a, a); }, "Add of arrays require result of matching size",
         "IntegerMatchingSizes(res,a)"},
        {"scalar", [&] { IntegerScalar(ivec({1, 2})); }, "scalar requires exactly one element",
         "IntegerNrElements(a)==1"},
        {"matrix", [&] { IntegerMatrix(IntegerAllocDims(3, 2, 2, 2)); }, "matrix requires size(x,i)=1 for i>2",
         "IntegerNrElements(a)==IntegerNrElements(res)"},
        {"array of arrays", [&] { IntegerArrayOfArrays(2, ivec({1}), ivec({1, 2})); },
         "Arrays in array must be of equal sizes", "IntegerMatchingSizes(first,next)"},
        {"record slice", [&] { IntegerRecordSlice(noRecords, 0); }, "Can only make record slices of non-empty arrays",
         "RealNrElements(a)>0"},
        {"power", [&] { IntegerMatPower(a, -1); }, "Matrices can only be raised to positive integer", "n>=0"},
        {"power of a vector", [&] { IntegerMatPower(ivec({1}), 2); },
         "Matrix raised to a positive integer requires a matrix as first operand", "a.ndims==2"},
        {"power non-square", [&] { IntegerMatPower(a, 2); },
         "Matrix raised to a positive integer requires a square matrix as first operand", "a.dims[0]==a.dims[1]"},
        {"matmul", [&] { IntegerMatMul(a, a); }, "Matrix multiply requires that inner dimensions of operands match",
         "a.dims[1]==b.dims[0]"},
        {"index", [&] { IntegerGetElement(a, 1, 4); }, "Index out of bounds", "(j>=1)&&(j<=dim)"},
        {"cat", [&] { IntegerCat(3, 1, a); },
         "cat requires a dimension between 1 and the number of dimensions of its arguments",
         "(k>=1)&&(k<=first.ndims)"},
        {"overflow", [] { IntegerAllocVector(60000); },
         "Out of memory for integers\nIt could due to too large matrices, infinite recursion, or uninitialized "
         "variables.\nYou can increase the size of 'Integerbuffer' in vantrel/source/matrixop.",
         "currentMark.place.Integerbuffer<EndIntegerbuffer"},
    });
}

// Records of two words: an Integer field at byte 4 and an Integer array
// field (a descriptor of three words) at byte 8.
TEST_F(ArrayTest, IntegerRecordSlices) {
    // Two records of four doubles each. Record k starts at data[k * 4].
    RealArray records = RealAllocDims(2, 2, 4);
    std::int32_t fa[2] = {1, 2}, fb[2] = {3, 4};
    const IntegerArray fields[2] = {IntegerArrayView(fa, 1, 2), IntegerArrayView(fb, 1, 2)};
    for (int k = 0; k < 2; ++k) {
        const std::int32_t scalar = 10 * (k + 1);
        // The scalar goes to byte 4 of record k, written with memcpy because it is not
        // double-aligned.
        std::memcpy(reinterpret_cast<char*>(&records.data[k * 4]) + 4, &scalar, sizeof scalar);
        // data[k * 4 + 1] is byte 8 of the record, where the array descriptor is placed.
        std::memcpy(&records.data[k * 4 + 1], &fields[k], sizeof(IntegerArray));
    }
    // Slicing at byte offset 4 gathers 10 and 20.
    EXPECT_THAT(values(IntegerRecordScalarSlice(records, 4)), ElementsAre(10, 20));
    // The two length-2 fields are stacked into a 2 x 2 array.
    const IntegerArray stacked = IntegerRecordSlice(records, 8);
    EXPECT_EQ(stacked.ndims, 2);
    EXPECT_THAT(values(stacked), ElementsAre(1, 2, 3, 4));
    const IntegerArray longer = ivec({5, 6, 7});
    // data[5] is record 1's descriptor slot (1 * 4 + 1). A length-3 vector there breaks the
    // matching sizes.
    std::memcpy(&records.data[5], &longer, sizeof(IntegerArray));
    EXPECT_TRUE(failsWith([&] { IntegerRecordSlice(records, 8); }, "Can only slice homogenous record arrays",
                          "IntegerMatchingSizes(elemi,elem)"));
}

TEST_F(ArrayTest, IntegerShapeAndPrint) {
    const IntegerArray a = imat(2, 3, {1, 2, 3, 4, 5, 6});
    // For a 2-D array, reversing the dimensions matches the transpose.
    EXPECT_THAT(values(IntegerTranspose(a)), ElementsAre(1, 4, 2, 5, 3, 6));
    EXPECT_THAT(values(IntegerReverseDims(a)), ElementsAre(1, 4, 2, 5, 3, 6));
    // Concatenating along dimension 2 appends the column (7, 8) to each row.
    const IntegerArray c = IntegerCat(2, 2, a, imat(2, 1, {7, 8}));
    EXPECT_THAT(values(c), ElementsAre(1, 2, 3, 7, 4, 5, 6, 8));
    EXPECT_THAT(values(IntegerFillArray(ivec({1, 2}), 1, 2)), ElementsAre(1, 2, 1, 2));
    // The upper triangle is mirrored: [1, 2; 3, 4] becomes [1, 2; 2, 4].
    EXPECT_THAT(values(IntegerSymmetric(imat(2, 2, {1, 2, 3, 4}))), ElementsAre(1, 2, 2, 4));
    EXPECT_THAT(values(IntegerOuterProduct(ivec({1, 2}), ivec({3, 4}))), ElementsAre(3, 4, 6, 8));
    EXPECT_THAT(values(IntegerDiagonal(ivec({5, 6}))), ElementsAre(5, 0, 0, 6));
    // (1, 1) times the 2 x 3 matrix gives the column sums 5, 7 and 9.
    EXPECT_THAT(values(IntegerVecMat(ivec({1, 1}), a)), ElementsAre(5, 7, 9));
    EXPECT_EQ(IntegerSize(a, 1), 2);
    // The first argument, 3, is the element count.
    EXPECT_THAT(values(IntegerVectorLiteral(3, 4, 5, 6)), ElementsAre(4, 5, 6));

    IntegerPrint(ivec({1234567}));
    // The output is the dims line, then each element with its index, printed with six significant
    // digits in exponent form.
    EXPECT_THAT(lines(), ElementsAre("Dims:  1", "  1", "  [0, 1] = 1.23457E+06"));
}

}  // namespace
