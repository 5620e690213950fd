// Real arrays: construction, element access, shape operations, arithmetic,
// matrix functions and the inverse, with their failure reports.
#include <gmock/gmock.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "fmu/support/array_core.hpp"
#include "fmu/support/integer_arrays.hpp"
#include "fmu/support/real_arrays.hpp"
#include "fmu/support/string_arrays.hpp"
#include "runtime/base/thread_data.hpp"
#include "tests/fmu/support/array_fixture.hpp"

namespace {

using fmutest::ArrayTest;
using fmutest::unwinds;
using fmutest::counting;
using fmutest::sizesOf;
using fmutest::mat;
using fmutest::values;
using fmutest::vec;
using RealArrayTest = ArrayTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST_F(RealArrayTest, ConstructionAndElementAccess) {
    // With zero dimensions the array holds exactly one element, a scalar.
    RealArray s = RealAllocDims(0);
    s.data[0] = 4.5;
    EXPECT_EQ(RealNrElements(s), 1);
    EXPECT_EQ(RealGetElement(s), 4.5);

    // counting(r, c) fills an r x c array row by row with 1, 2, ...; row 1 of counting(2, 3) is 1
    // 2 3.
    RealArray a = counting(2, 3);
    // Indices are 1-based and row-major: (2, 3) maps to (2-1)*3 + (3-1) = 5.
    EXPECT_EQ(RealGetElement(a, 2, 3), a.data[5]);
    RealSetElement(-1.0, a, 1, 2);
    EXPECT_EQ(a.data[1], -1.0);
    // Element (2, 1) is at offset (2-1)*3 + 0 = 3.
    EXPECT_EQ(RealElementAddress(a, 2, 1), a.data + 3);
    EXPECT_EQ(RealSize(a, 2), 3);
    const IntegerArray sz = RealSizes(a);
    EXPECT_THAT(std::vector<int>(sz.data, sz.data + 2), ElementsAre(2, 3));

    const RealArray x = vec({1, 2, 3}), y = vec({4, 5, 6});
    // The first argument is the count of arrays. They are stacked along a new leading dimension,
    // so two 3-vectors become 2 x 3.
    const RealArray xy = RealArrayOfArrays(2, x, y);
    EXPECT_THAT(sizesOf(xy), ElementsAre(2, 3));
    EXPECT_THAT(values(xy), ElementsAre(1, 2, 3, 4, 5, 6));

    // Repeats x along one new leading dimension of size 2, giving 2 x 3 with x in each row.
    const RealArray filled = RealFillArray(x, 1, 2);
    EXPECT_THAT(sizesOf(filled), ElementsAre(2, 3));
    EXPECT_THAT(values(filled), ElementsAre(1, 2, 3, 1, 2, 3));
    // Arguments are the value, the number of dimensions, then each size: a 2 x 2 array of sevens.
    EXPECT_THAT(values(RealFillScalar(7.0, 2, 2, 2)), ElementsAre(7, 7, 7, 7));
    EXPECT_THAT(values(RealVectorLiteral(3, 1.5, 2.5, 3.5)), ElementsAre(1.5, 2.5, 3.5));

    // Fill returns the descriptor it was given.
    const RealArray f = RealFill(x, 9.0);
    EXPECT_EQ(f.data, x.data);
    EXPECT_EQ(x.data[2], 9.0);

    // Conversions share the dimension vector.
    const RealArray r = vec({-0.5, 1.9});
    const IntegerArray i = IntegerFromReal(r);
    EXPECT_EQ(i.dims, r.dims);
    // -0.5 becomes -1 and 1.9 becomes 1, which fits rounding down. Truncation would give 0 for
    // -0.5, and rounding to nearest would give 2 for 1.9.
    EXPECT_THAT(std::vector<int>(i.data, i.data + 2), ElementsAre(-1, 1));
    const RealArray back = RealFromInteger(i);
    EXPECT_EQ(back.dims, i.dims);
    EXPECT_THAT(values(back), ElementsAre(-1.0, 1.0));

    // A view writes the caller's memory; a clone does not.
    double store[4] = {1, 2, 3, 4};
    // A 2 x 2 descriptor over store itself; no elements are copied.
    const RealArray v = RealArrayView(store, 2, 2, 2);
    RealSetElement(8.0, v, 2, 2);
    EXPECT_EQ(store[3], 8.0);
    const RealArray c = RealClone(v);
    c.data[0] = 0.0;
    EXPECT_EQ(store[0], 1.0);

    // Records: sizes without the record-width dimension, and one record's words.
    const RealArray records = counting(4, 7);
    // The last dimension (7 words per record) is dropped, leaving a vector holding the record
    // count 4.
    const IntegerArray rs = RecordArraySizes(records);
    EXPECT_EQ(rs.dims[0], 1);
    EXPECT_EQ(rs.data[0], 4);
    const RealArray third = RecordArrayElement(1, 2, records);
    EXPECT_EQ(third.ndims, 1);
    // The record index is 0-based: the third record starts 2 * 7 = 14 words in.
    EXPECT_EQ(third.data, records.data + 14);
}

TEST_F(RealArrayTest, EmptyArraysAndAssignment) {
    const RealArray e1 = RealAllocDims(2, 0, 3), e2 = RealAllocDims(2, 0, 3);
    EXPECT_EQ(RealNrElements(e1), 0);
    // Two 0 x 3 arrays match, so assignment with no elements raises no error.
    EXPECT_FALSE(unwinds([&] { RealAssign(e1, e2); }));
    const RealArray a = counting(2, 3);
    const RealArray b = RealAllocMatrix(2, 3);
    RealAssign(b, a);
    EXPECT_EQ(values(b), values(a));
    // 2 x 3 and 3 x 2 have the same element count, but the sizes do not match.
    EXPECT_EQ(RealMatchingSizes(counting(2, 3), counting(3, 2)), 0);
}

TEST_F(RealArrayTest, ConstructionAndAccessFailures) {
    const RealArray a = counting(2, 3);
    const RealArray x = vec({1, 2, 3});
    const RealArray y = vec({1, 2});
    // Each entry names the case, the failing call, the expected message and the failed condition.
    // Every call must end the evaluation with that exact pair.
    expectFailures({
        {"row 3", [&] { RealGetElement(a, 3, 1); }, "Index out of bounds", "(j>=1)&&(j<=dim)"},
        {"index 0", [&] { RealSetElement(1.0, a, 1, 0); }, "Index out of bounds", "(j>=1)&&(j<=dim)"},
        {"size 0", [&] { RealSize(a, 0); }, "Size must be between 1 and ndims of array", "(i>=1)&&(i<=a.ndims)"},
        {"size 3", [&] { RecordArraySize(a, 3); }, "Size must be between 1 and ndims of array",
         "(i>=1)&&(i<=a.ndims)"},
        {"assign", [&] { RealAssign(a, counting(3, 2)); }, "Array dimensions did not match",
         "RealMatchingSizes(a,b)"},
        {"array of arrays", [&] { RealArrayOfArrays(2, x, y); }, "Arrays in array must be of equal sizes",
         "RealMatchingSizes(first,next)"},
        {"record sizes", [&] { RecordArraySizes(RealAllocDims(0)); }, "Error in record logic",
         "b.ndims>0 && b.dims[0]>0"},
        {"negative size", [&] { RealAllocDims(2, 3, -1); }, "Array dimension sizes must not be negative",
         "dims[i]>=0"},
        {"negative vector", [&] { RealAllocVector(-2); }, "Array dimension sizes must not be negative",
         "dims[i]>=0"},
        {"negative identity", [&] { RealIdentity(-1); }, "Array dimension sizes must not be negative",
         "dims[i]>=0"},
        {"negative fill size", [&] { RealFillScalar(1.0, 1, -4); }, "Array dimension sizes must not be negative",
         "dims[i]>=0"},
        {"negative ndims", [&] { RealAllocDims(-1); }, "Number of array dimensions must not be negative",
         "ndims>=0"},
        {"record element", [&] { RecordArrayElement(1, 4, a); }, "Index out of bounds",
         "(k>=0)&&(k<=a.ndims)&&(j>=0)&&(j<count)"},
        {"too many elements", [&] { RealAllocDims(3, 100000, 100000, 100000); },
         "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or uninitialized "
         "variables.\nYou can change the memory size with the real buffer size setting.",
         "currentMark.place.Realbuffer<EndRealbuffer"},
    });
}

// The String members move pointers, not characters.
TEST_F(RealArrayTest, StringMembersAllocateAndReverse) {
    static char texts[6][2] = {"a", "b", "c", "d", "e", "f"};
    // Only ndims and dims of the argument are read here. The dims come from a 2 x 3 Real
    // allocation, and the data pointer is null.
    const StringArray like = StringAllocLike(StringArray{2, RealAllocDims(2, 2, 3).dims, nullptr});
    for (int i = 0; i < 6; ++i) like.data[i] = texts[i];
    const StringArray r = StringReverseDims(like);
    EXPECT_EQ(r.dims[0], 3);
    EXPECT_EQ(r.dims[1], 2);
    // In the 3 x 2 result, offset 1 is (1, 2). That is (2, 1) of the 2 x 3 input, at offset 3;
    // likewise offset 2 is (2, 1), taken from input offset 1.
    EXPECT_EQ(r.data[1], texts[3]);  // element (1, 2) of the result is element (2, 1)
    EXPECT_EQ(r.data[2], texts[1]);
}

// The static variants outlive every mark of the thread.
TEST_F(RealArrayTest, StaticVariantsAreNotInTheThreadBuffers) {
    ThreadRuntimeContext* ctx = getThreadContext();
    const RealArray a = RealAllocDimsNon(1, 2);
    const IntegerArray i = IntegerAllocDimsNon(1, 2);
    const StringArray s = StringAllocDimsNon(2, 1, 1);
    a.data[0] = 1.25;
    // After the reset, the 100-element fill reuses the Real buffer. The value written through a is
    // still there, so a was never in it.
    resetMarks();
    RealFillScalar(0.0, 1, 100);
    EXPECT_EQ(a.data[0], 1.25);
    EXPECT_TRUE(a.data < ctx->initialMark.place.Realbuffer || a.data >= ctx->EndRealbuffer);
    EXPECT_TRUE(i.data < ctx->initialMark.place.Integerbuffer || i.data >= ctx->EndIntegerbuffer);
    EXPECT_TRUE(s.data < ctx->initialMark.place.Stringbuffer || s.data >= ctx->EndStringbuffer);
    EXPECT_EQ(s.ndims, 2);
}

TEST_F(RealArrayTest, PrintSendsDimsAndElements) {
    // Printing sends its text as separate lines to the fixture's collector, which lines() returns.
    RealPrint(vec({7}));
    EXPECT_THAT(lines(), ElementsAre("Dims:  1", "  1", "  [0, 1] = 7"));
}

TEST_F(RealArrayTest, ShapeOperations) {
    const RealArray x = counting(2, 3);
    const RealArray row = mat(1, 3, {7, 8, 9});
    // Arguments are the dimension, the count of arrays, then the arrays. Joining along 1 appends
    // the 1 x 3 row below the 2 x 3.
    const RealArray rows = RealCat(1, 2, x, row);
    EXPECT_THAT(sizesOf(rows), ElementsAre(3, 3));
    EXPECT_THAT(values(rows), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9));
    const RealArray column = mat(2, 1, {7, 8});
    const RealArray columns = RealCat(2, 2, x, column);
    EXPECT_THAT(sizesOf(columns), ElementsAre(2, 4));
    // Joining along dimension 2 appends 7 to row 1 and 8 to row 2; row-major this reads 1 2 3 7 4
    // 5 6 8.
    EXPECT_THAT(values(columns), ElementsAre(1, 2, 3, 7, 4, 5, 6, 8));
    // The 0 x 3 operand contributes no rows.
    const RealArray none = RealCat(1, 2, RealAllocDims(2, 0, 3), row);
    EXPECT_THAT(values(none), ElementsAre(7, 8, 9));

    // Trailing dimensions of size 1 are added up to 3. The data is shared, but the dims vector is
    // new.
    const RealArray p = RealPromote(x, 3);
    EXPECT_THAT(sizesOf(p), ElementsAre(2, 3, 1));
    EXPECT_EQ(p.data, x.data);
    EXPECT_NE(p.dims, x.dims);
    const RealArray ps = RealPromoteScalar(2.5, 2);
    EXPECT_THAT(sizesOf(ps), ElementsAre(1, 1));
    EXPECT_EQ(ps.data[0], 2.5);
    RealArray single = RealAllocDims(3, 1, 1, 1);
    single.data[0] = -3.5;
    EXPECT_EQ(RealScalar(single), -3.5);

    RealArray v131 = RealAllocDims(3, 1, 3, 1);
    const RealArray v = RealVector(v131);
    EXPECT_THAT(sizesOf(v), ElementsAre(3));
    EXPECT_EQ(v.data, v131.data);
    // A 0 x 5 array has one non-unit dimension, 5, yet the vector is given size 0, the element
    // count. A scalar becomes a 1-element vector.
    EXPECT_THAT(sizesOf(RealVector(RealAllocDims(2, 0, 5))), ElementsAre(0));
    EXPECT_THAT(sizesOf(RealVector(RealAllocDims(0))), ElementsAre(1));
    // A vector becomes a single column, 3 x 1.
    EXPECT_THAT(sizesOf(RealMatrix(vec({1, 2, 3}))), ElementsAre(3, 1));

    // Reversal: element (i, j, k) of a is element (k, j, i) of the result.
    RealArray a = RealAllocDims(3, 2, 3, 4);
    for (int i = 0; i < 24; ++i) a.data[i] = i;
    const RealArray r = RealReverseDims(a);
    EXPECT_THAT(sizesOf(r), ElementsAre(4, 3, 2));
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j)
            for (int k = 1; k <= 4; ++k) EXPECT_EQ(RealGetElement(r, k, j, i), RealGetElement(a, i, j, k));
    // Reversing twice gives the original order back.
    EXPECT_EQ(values(RealReverseDims(r)), values(a));
    const RealArray one = vec({1, 2});
    // A one-dimensional reversal hands back the same data.
    EXPECT_EQ(RealReverseDims(one).data, one.data);
}

TEST_F(RealArrayTest, ShapeFailures) {
    const RealArray x = counting(2, 3);
    // The cases are: joining 2 x 3 with 2 x 1 along 1, cat with no arrays, promoting down to fewer
    // dimensions, vector of an array with two non-unit sizes, and matrix of 2 x 3 x 2 (third size
    // not 1).
    expectFailures({
        {"cat sizes", [&] { RealCat(1, 2, x, mat(2, 1, {1, 2})); }, "Sizes must match for cat",
         "first.dims[j]==a.dims[j]"},
        {"cat ndims", [&] { RealCat(1, 2, x, vec({1, 2, 3})); }, "Number of dimensions must match for cat",
         "a.ndims==first.ndims"},
        {"cat dimension 0", [&] { RealCat(0, 1, x); },
         "cat requires a dimension between 1 and the number of dimensions of its arguments",
         "(k>=1)&&(k<=first.ndims)"},
        {"cat dimension 3", [&] { RealCat(3, 2, x, x); },
         "cat requires a dimension between 1 and the number of dimensions of its arguments",
         "(k>=1)&&(k<=first.ndims)"},
        {"cat of nothing", [&] { RealCat(1, 0); }, "cat requires at least one array", "n>=1"},
        {"promote", [&] { RealPromote(x, 1); }, "Promote cannot decrease number of dimensions", "n>=a.ndims"},
        {"scalar", [&] { RealScalar(vec({1, 2})); }, "scalar requires exactly one element", "RealNrElements(a)==1"},
        {"vector", [&] { RealVector(x); }, "vector requires exactly one vector non-unit dimension",
         "!found_non_one"},
        {"matrix 3d", [&] { RealMatrix(RealAllocDims(3, 2, 3, 2)); }, "matrix requires size(x,i)=1 for i>2",
         "RealNrElements(a)==RealNrElements(res)"},
        {"matrix of a scalar", [&] { RealMatrix(RealAllocDims(0)); }, "matrix requires an array argument",
         "a.ndims>=1"},
        {"empty record slice", [&] { RealRecordSlice(RealAllocDims(2, 0, 4), 0); },
         "Can only make record slices of non-empty arrays", "RealNrElements(a)>0"},
    });
}

// Record layout: per record a scalar field at byte 0 and an array field
// (a descriptor of three words) at byte 8.
TEST_F(RealArrayTest, RecordSlices) {
    // Two records of 4 words each: word 0 holds the scalar field, and words 1 to 3 hold the array
    // field's descriptor.
    RealArray records = RealAllocDims(2, 2, 4);
    double fa[2] = {1, 2}, fb[2] = {3, 4};
    RealArray fields[2] = {RealArrayView(fa, 1, 2), RealArrayView(fb, 1, 2)};
    for (int k = 0; k < 2; ++k) {
        records.data[k * 4] = 10.0 * (k + 1);
        // Copies the descriptor itself, not its elements, into the record.
        std::memcpy(&records.data[k * 4 + 1], &fields[k], sizeof(RealArray));
    }
    // Offset 0 reads each record's first word: 10 and 20.
    EXPECT_THAT(values(RealRecordScalarSlice(records, 0)), ElementsAre(10, 20));
    // Offset 8 reads each record's descriptor and stacks the two 2-vectors into 2 x 2.
    const RealArray stacked = RealRecordSlice(records, 8);
    EXPECT_THAT(sizesOf(stacked), ElementsAre(2, 2));
    EXPECT_THAT(values(stacked), ElementsAre(1, 2, 3, 4));
    // Gives record 2 a 3-element field, so the records no longer agree in size.
    fields[1] = vec({3, 4, 5});
    std::memcpy(&records.data[5], &fields[1], sizeof(RealArray));
    EXPECT_TRUE(failsWith([&] { RealRecordSlice(records, 8); }, "Can only slice homogenous record arrays",
                          "RealMatchingSizes(elemi,elem)"));
}

TEST_F(RealArrayTest, ElementwiseAndReductions) {
    const RealArray a = counting(2, 3);
    const RealArray b = RealFillScalar(0.5, 2, 2, 3);
    EXPECT_THAT(values(RealAdd(a, b)), ElementsAre(1.5, 2.5, 3.5, 4.5, 5.5, 6.5));
    EXPECT_THAT(values(RealSubtract(a, b)), ElementsAre(0.5, 1.5, 2.5, 3.5, 4.5, 5.5));
    EXPECT_THAT(values(RealScale(a, 2.0)), ElementsAre(2, 4, 6, 8, 10, 12));
    EXPECT_THAT(values(RealScaleDiv(a, 4.0)), ElementsAre(0.25, 0.5, 0.75, 1, 1.25, 1.5));
    // The first argument receives the sum, so a itself now starts with 1 + 0.5.
    const RealArray inPlace = RealAddRes(a, a, b);
    EXPECT_EQ(inPlace.data, a.data);
    EXPECT_EQ(a.data[0], 1.5);
    const RealArray neg = RealNegate(vec({0.0}));
    // Negating 0.0 yields -0.0 with its sign bit set; 0 - 0 would have given +0.
    EXPECT_TRUE(std::signbit(neg.data[0]));

    const RealArray empty = RealAllocVector(0);
    // Empty reductions give the identities: 0 for the sum and 1 for the product. Max starts from
    // -DBL_MAX and min from DBL_MAX.
    EXPECT_EQ(RealSum(empty), 0.0);
    EXPECT_EQ(RealProduct(empty), 1.0);
    EXPECT_EQ(RealMax(empty), -DBL_MAX);
    EXPECT_EQ(RealMin(empty), DBL_MAX);
    // A NaN element never becomes the result; the other elements decide.
    EXPECT_EQ(RealMax(vec({NAN, 2.0})), 2.0);
    EXPECT_EQ(RealMin(vec({3.0, NAN, -1.0})), -1.0);
    EXPECT_EQ(RealSum(vec({1, 2, 3.5})), 6.5);
    EXPECT_EQ(RealSumAbs(vec({-1, 2, -3})), 6.0);
    EXPECT_EQ(RealProduct(vec({2, -3, 4})), -24.0);
    // The elements differ by |2 - 3| = 1, and the expected value is one third.
    EXPECT_DOUBLE_EQ(RealRelativeDiff(vec({1, 2}), vec({1, 3})), 1.0 / 3.0);
}

TEST_F(RealArrayTest, MatrixFunctionsAndProducts) {
    // Only the first two dimensions swap: 2 x 3 x 4 becomes 3 x 2 x 4.
    const RealArray t = RealTranspose(RealAllocDims(3, 2, 3, 4));
    EXPECT_THAT(sizesOf(t), ElementsAre(3, 2, 4));
    EXPECT_THAT(values(RealTranspose(counting(2, 3))), ElementsAre(1, 4, 2, 5, 3, 6));
    EXPECT_THAT(sizesOf(RealTranspose(RealAllocDims(2, 0, 3))), ElementsAre(3, 0));
    // The result keeps the upper triangle: (2, 1) takes the 2 from (1, 2), not the 3.
    EXPECT_THAT(values(RealSymmetric(mat(2, 2, {1, 2, 3, 4}))), ElementsAre(1, 2, 2, 4));
    EXPECT_THAT(values(RealDiagonal(vec({1, 2}))), ElementsAre(1, 0, 0, 2));
    EXPECT_THAT(values(RealOuterProduct(vec({1, 2}), vec({3, 4, 5}))), ElementsAre(3, 4, 5, 6, 8, 10));
    EXPECT_THAT(values(RealCross(vec({1, 0, 0}), vec({0, 1, 0}))), ElementsAre(0, 0, 1));
    EXPECT_THAT(values(RealCross(vec({1, 2, 3}), vec({4, 5, 6}))), ElementsAre(-3, 6, -3));
    // The skew matrix of (1, 2, 3) is rows (0, -3, 2), (3, 0, -1), (-2, 1, 0).
    EXPECT_THAT(values(RealSkew(vec({1, 2, 3}))), ElementsAre(0, -3, 2, 3, 0, -1, -2, 1, 0));
    EXPECT_THAT(values(RealIdentity(2)), ElementsAre(1, 0, 0, 1));
    EXPECT_THAT(values(RealLinspace(0, 1, 3)), ElementsAre(0, 0.5, 1));

    // Entry (1, 1) is 1*1 + 2*5 + 3*9 = 38.
    const RealArray m = RealMatMul(counting(2, 3), counting(3, 4));
    EXPECT_THAT(sizesOf(m), ElementsAre(2, 4));
    // Row 1 of (1 2 3) times the columns of 1..12 row-major (3 x 4).
    EXPECT_THAT(values(m), ElementsAre(38, 44, 50, 56, 83, 98, 113, 128));
    // An inner dimension of 0 gives empty sums, so the 2 x 2 result is all zeros.
    EXPECT_THAT(values(RealMatMul(RealAllocDims(2, 2, 0), RealAllocDims(2, 0, 2))), ElementsAre(0, 0, 0, 0));
    // Row (1, 2, 3) dotted with (1, 0, -1) is -2; row (4, 5, 6) also gives -2.
    EXPECT_THAT(values(RealMatVec(counting(2, 3), vec({1, 0, -1}))), ElementsAre(-2, -2));
    // (1, -1) times the rows gives 1-4, 2-5 and 3-6: all -3.
    EXPECT_THAT(values(RealVecMat(vec({1, -1}), counting(2, 3))), ElementsAre(-3, -3, -3));
    // 1*4 + 2*5 + 3*6 = 32.
    EXPECT_EQ(RealScalarProduct(vec({1, 2, 3}), vec({4, 5, 6})), 32.0);

    const RealArray sq = mat(2, 2, {1, 1, 1, 0});  // Fibonacci matrix
    // Power 0 gives the identity.
    EXPECT_THAT(values(RealMatPower(sq, 0)), ElementsAre(1, 0, 0, 1));
    // Power 1 returns the operand's own data without a copy.
    EXPECT_EQ(RealMatPower(sq, 1).data, sq.data);
    // The tenth power holds Fibonacci numbers 89, 55, 55 and 34.
    EXPECT_THAT(values(RealMatPower(sq, 10)), ElementsAre(89, 55, 55, 34));
    EXPECT_THAT(sizesOf(RealMatPower(RealAllocDims(2, 0, 0), 3)), ElementsAre(0, 0));
}

TEST_F(RealArrayTest, RangesByTheirElementCount) {
    // 0.3 / 0.1 is 2.9999999999999996 in doubles; the tolerance lifts it.
    const RealArray r = RealRange(0, 0.3, 0.1);
    EXPECT_THAT(values(r), ElementsAre(0.0, 0.1, 0.2, 0.30000000000000004));
    // Start 1 with stop 0 and stride 1 gives no elements.
    EXPECT_THAT(values(RealRange(1, 0, 1)), ElementsAre());
    EXPECT_THAT(values(RealRange(1, 2, 0.5)), ElementsAre(1, 1.5, 2));
    // A negative stride counts down to the stop.
    EXPECT_THAT(values(RealRange(3, 1, -1)), ElementsAre(3, 2, 1));
    EXPECT_TRUE(failsWith([] { RealRange(1, 2, 0); }, "range requires non-zero stride", "stride!=0"));
    EXPECT_TRUE(failsWith([] { RealRange(NAN, 2, 1); }, "range requires numeric limits and stride",
                          "!isnan((stop-start)/stride)"));
    // A count beyond the Integer range fails in the allocation.
    EXPECT_TRUE(failsWith([] { RealRange(0, 1e300, 1); },
                          "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or "
                          "uninitialized variables.\nYou can change the memory size with the real buffer size "
                          "setting.",
                          "currentMark.place.Realbuffer<EndRealbuffer"));
}

TEST_F(RealArrayTest, ArithmeticFailures) {
    const RealArray a = counting(2, 3);
    const RealArray v3 = vec({1, 2, 3});
    // The "diff" case pairs a 2-vector with a 3-vector and reports just "Diff". The "linspace"
    // case asks for one point where at least 2 are needed.
    expectFailures({
        {"add", [&] { RealAdd(a, counting(3, 2)); }, "Add of arrays require arguments of matching size",
         "RealMatchingSizes(a,b)"},
        {"add res", [&] { RealAddRes(counting(3, 2), a, a); }, "Add of arrays require result of matching size",
         "RealMatchingSizes(res,a)"},
        {"subtract", [&] { RealSubtract(a, v3); }, "Subtract of arrays require arguments of matching size",
         "RealMatchingSizes(a,b)"},
        {"scale res", [&] { RealScaleRes(v3, a, 2.0); }, "Array times scalar require result of matching size",
         "RealMatchingSizes(res,a)"},
        {"negate res", [&] { RealNegateRes(v3, a); }, "Negating a matrix require result of matching size",
         "RealMatchingSizes(res,a)"},
        {"scale div", [&] { RealScaleDiv(a, 0.0); }, "Division by zero in function RealScaleDiv", "t!=0"},
        {"diff", [&] { RealRelativeDiff(vec({1, 2}), v3); }, "Diff", "max_elem==RealNrElements(b)"},
        {"transpose", [&] { RealTranspose(v3); }, "transpose requires ndims>=2", "a.ndims>=2"},
        {"outer", [&] { RealOuterProduct(a, v3); }, "Outerproduct require a vector as first argument", "a.ndims==1"},
        {"symmetric", [&] { RealSymmetric(a); }, "symmetric requires square matrix", "a.dims[0]==a.dims[1]"},
        {"diagonal", [&] { RealDiagonal(a); }, "diagonal requires vector input", "a.ndims==1"},
        {"cross", [&] { RealCross(vec({1, 2, 3, 4}), v3); }, "cross requires 3-vector input for first argument",
         "x.dims[0]==3"},
        {"skew", [&] { RealSkew(a); }, "skew requires vector input", "x.ndims==1"},
        {"linspace", [] { RealLinspace(0, 1, 1); }, "Linspace number of point>=2", "n>=2"},
        {"matmul inner", [&] { RealMatMul(a, a); }, "Matrix multiply requires that inner dimensions of operands match",
         "a.dims[1]==b.dims[0]"},
        {"matmul of a vector", [&] { RealMatMul(v3, a); }, "Matrix multiply requires that first operand is a matrix",
         "a.ndims==2"},
        {"matmul res", [&] { RealMatMulRes(RealAllocMatrix(2, 2), a, counting(3, 4)); },
         "Matrix multiply requires that second dimension of result and second argument match",
         "res.dims[1]==b.dims[1]"},
        {"matvec of vectors", [&] { RealMatVec(v3, v3); }, "Matrix times vector requires a matrix as first operand",
         "a.ndims==2"},
        {"matvec sizes", [&] { RealMatVec(a, vec({1, 2})); }, "Matrix times vector: requires size(M,2)==size(v,1)",
         "a.dims[1]==b.dims[0]"},
        {"vecmat of a vector", [&] { RealVecMat(v3, v3); }, "Vector times matrix requires a matrix as second operand",
         "b.ndims==2"},
        {"vecmat sizes", [&] { RealVecMat(v3, a); }, "Vector times matrix: requires size(v,1)=size(M,1)",
         "a.dims[0]==b.dims[0]"},
        {"scalar product", [&] { RealScalarProduct(v3, vec({1, 2})); },
         "Scalar product requires vectors of matching size", "a.dims[0]==b.dims[0]"},
        {"power negative", [&] { RealMatPower(RealIdentity(2), -1); }, "Matrices can only be raised to positive integer",
         "n>=0"},
        {"power non-square", [&] { RealMatPower(a, 2); },
         "Matrix raised to a positive integer requires a square matrix as first operand", "a.dims[0]==a.dims[1]"},
        {"inverse of a vector", [&] { RealInverse(v3); }, "Can only invert matrices", "A.ndims==2"},
        {"inverse non-square", [&] { RealInverse(a); }, "Can only invert square matrices", "A.dims[0]==A.dims[1]"},
    });
}

// A failing Res form writes nothing.
TEST_F(RealArrayTest, FailingResFormLeavesTheResult) {
    // Every element of res is -7, so any write by the failing call would show.
    const RealArray res = RealFillScalar(-7.0, 2, 2, 2);
    EXPECT_TRUE(failsWith([&] { RealMatMulRes(res, counting(2, 3), counting(2, 2)); },
                          "Matrix multiply requires that inner dimensions of operands match", "a.dims[1]==b.dims[0]"));
    EXPECT_THAT(values(res), ElementsAre(-7, -7, -7, -7));
}

TEST_F(RealArrayTest, InverseAndItsSingularCases) {
    EXPECT_THAT(values(RealInverse(mat(1, 1, {2}))), ElementsAre(0.5));
    // A singular 1 x 1 matrix: the solver's report, but no error.
    EXPECT_FALSE(unwinds([] { EXPECT_THAT(values(RealInverse(mat(1, 1, {0}))), ElementsAre(0.0)); }));
    // No collected line may contain "Error" after the singular 1 x 1 case.
    for (const auto& l : lines()) EXPECT_EQ(l.find("Error"), std::string::npos) << l;
    // Not symmetric, so a transposed inverse shows: {{1, 2}, {3, 4}}^-1 = {{-2, 1}, {1.5, -0.5}}.
    const RealArray inv = RealInverse(mat(2, 2, {1, 2, 3, 4}));
    const std::vector<double> expected{-2, 1, 1.5, -0.5};
    // By hand: 1/(1*4 - 2*3) = -1/2 times ((4, -2), (-3, 1)) gives (-2, 1, 1.5, -0.5) row by row.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(inv.data[i], expected[i], 1e-14);
    const RealArray a = mat(3, 3, {4, 1, 0, 2, 3, 1, 0, 1, 2});
    const std::vector<double> before = values(a);
    const RealArray ai = RealInverse(a);
    // Inversion leaves its argument's elements untouched.
    EXPECT_EQ(values(a), before);
    const RealArray product = RealMatMul(a, ai);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(product.data[i * 3 + j], i == j ? 1.0 : 0.0, 1e-14);
    // The work arrays are released again: the place is just above the result.
    ThreadRuntimeContext* ctx = getThreadContext();
    const RealArray r = RealInverse(a);
    // The current place is just past the 9 result elements.
    EXPECT_EQ(ctx->currentMark.place.Realbuffer, r.data + 9);
    // A 0 x 0 matrix inverts to 0 x 0 without error.
    EXPECT_THAT(sizesOf(RealInverse(RealAllocDims(2, 0, 0))), ElementsAre(0, 0));

    // Singular: the solver's report (its warning lines go to the run-time
    // base's message path), then the error.
    const RealArray singular = mat(2, 2, {1, 2, 2, 4});
    // Collects every message except a lone newline into the fixture's lines. The lambda captures
    // nothing, so it converts to the callback type.
    korvaneGetThreadData()->messageCallback = [](int, const char* text) {
        if (std::string(text) != "\n") fmutest::arrayMessageLines().push_back(text);
        return 0;
    };
    EXPECT_TRUE(failsWith([&] { RealInverse(singular); }, "Inverse failed", "IError==0"));
    // Clears the callback so messages after this test no longer go to this collector.
    korvaneGetThreadData()->messageCallback = nullptr;
    const std::vector<std::string> report{"LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 0",
                                          "...    Linear system of equations number = 0",
                                          "...    Variables X(i) which cannot be uniquely computed:",
                                          "... NOT ACCEPTING SINCE TOO LARGE RESDIUAL",
                                          "Error: The following error was detected at time: 0",
                                          "  Inverse failed\n  Failed condition: IError==0\n"};
    // The expected lines must appear in this order. Other lines may come between them, since next
    // advances only on a match.
    std::size_t next = 0;
    for (const auto& l : lines())
        if (next < report.size() && l == report[next]) ++next;
    EXPECT_EQ(next, report.size()) << "report line missing: " << report[std::min(next, report.size() - 1)];
}

}  // namespace
