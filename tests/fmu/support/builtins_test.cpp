// Built-in functions of model code.
#include <cmath>
#include <limits>
#include <string>

#include "fmu/support/builtins.hpp"
#include "runtime/model/delay_buffers.hpp"
#include "tests/fmu/support/model_code_fixture.hpp"

namespace {

using fmutest::runTrapped;

// Adds nothing to ModelCodeTest; the tests below use its ctx_ and its failure, failed, frameState
// and expectFrameKept helpers.
class BuiltinsTest : public fmutest::ModelCodeTest {};

TEST_F(BuiltinsTest, InverseAbsTakesTheSignOfTheGuess) {
    FunctionNameNode node{"Some.function", nullptr};
    // A local function-name node is pushed so that frameState and expectFrameKept can check that
    // inverseAbs leaves the frame as it found it; it is cleared at the end of this block so ctx_
    // never keeps a pointer to a local.
    ctx_->functionStack = &node;
    const auto before = frameState();
    // The sign of the guess picks the root: a guess of -0.5 gives -2, and a guess of 0.0 counts as
    // non-negative and gives +2.
    EXPECT_EQ(inverseAbs(2.0, -0.5, "y = abs(u)"), -2.0);
    EXPECT_EQ(inverseAbs(2.0, 0.0, "y = abs(u)"), 2.0);
    // EXPECT_EQ treats -0.0 as equal to 0.0, so signbit is what shows that a negative guess also
    // signs a zero result.
    const double zero = inverseAbs(0.0, -1.0, "y = abs(u)");
    EXPECT_EQ(zero, 0.0);
    EXPECT_TRUE(std::signbit(zero));
    expectFrameKept(before, "inverseAbs");
    ctx_->functionStack = nullptr;

    const std::string negative =
        failed("The inverse of the function abs is not defined for negative values.\nFor: y = abs(u)", "x>=0");
    EXPECT_EQ(failure([] { inverseAbs(-1.0, 1.0, "y = abs(u)"); }), negative);
    // NaN fails the comparison x>=0 just as -1 does, so both give the same report.
    EXPECT_EQ(failure([] { inverseAbs(std::nan(""), 1.0, "y = abs(u)"); }), negative);
}

TEST_F(BuiltinsTest, EnumerationConversionIsRangeChecked) {
    // The accepted range is 1 to maxEnumValue inclusive; 0, 4 and -7 cover below, above and far
    // below.
    EXPECT_EQ(checkEnumConversion(3, 3, "m"), 3);
    EXPECT_EQ(checkEnumConversion(1, 3, "m"), 1);
    for (int bad : {0, 4, -7})
        EXPECT_EQ(failure([bad] { checkEnumConversion(bad, 3, "Enumeration value out of range"); }),
                  failed("Enumeration value out of range", "toConvert >= 1 && toConvert <= maxEnumValue"))
            << bad;
}

TEST_F(BuiltinsTest, IntegerFloorIsDefinedOnTheIntegerRangeOnly) {
    struct Case {
        double x;
        int expected;
    };
    // floor rounds toward minus infinity, so -0.5 gives -1 and 2147483647.9 gives 2147483647; the
    // lowest value is written as -2147483647 - 1 because 2147483648 alone does not fit an int.
    const Case cases[] = {{-0.5, -1}, {2.9, 2}, {-3.0, -3}, {0.0, 0}, {-2147483648.0, -2147483647 - 1},
                          {2147483647.9, 2147483647}};
    for (const Case& c : cases) EXPECT_EQ(integerFloor(c.x), c.expected) << c.x;
    const std::string outside = failed("The Real value is outside the range of Integer",
                                       "floor(x)>=-2147483648.0 && floor(x)<2147483648.0");
    // 2147483648.0 is one past the top, and -2147483648.5 floors to -2147483649; infinities and
    // NaN fail the same range condition.
    for (double bad : {2147483648.0, -2147483648.5, 1e300, std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(failure([bad] { integerFloor(bad); }), outside) << bad;
}

TEST_F(BuiltinsTest, IdentityMatrixOfIntegers) {
    const IntegerArray i = IntegerIdentityMatrix(3);
    ASSERT_EQ(i.ndims, 2);
    EXPECT_EQ(i.dims[0], 3);
    EXPECT_EQ(i.dims[1], 3);
    // Row-major 3 by 3, so the ones sit at k = 0, 4 and 8.
    const std::int32_t expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(i.data[k], expected[k]) << k;
}

TEST_F(BuiltinsTest, MemoryHooksRefuseAScalarSize) {
    int target = 0;
    void* memory = &target;
    EXPECT_EQ(getMemory(&memory, 2, 1), &target);
    int other = 0;
    // A first argument of 0 leaves the stored pointer as it was, while 1 replaces it with &other.
    putMemory(0, &memory, 1, 3, &other);
    EXPECT_EQ(memory, &target);  // store not set
    putMemory(1, &memory, 1, 3, &other);
    EXPECT_EQ(memory, &other);
    // Static so the lambdas can reach it without capturing; that it is still null afterwards shows
    // a rejected size-1 call stores nothing.
    static void* cell = nullptr;
    EXPECT_EQ(failure([] { getMemory(&cell, 1, 1); }), "Memory argument to getMemory must be a vector.");
    EXPECT_EQ(failure([] { putMemory(1, &cell, 1, 1, &cell); }), "Memory argument to putMemory must be a vector.");
    EXPECT_EQ(cell, nullptr);
}

TEST_F(BuiltinsTest, ArrayWhenFiresArmedElementsAtEvents) {
    std::int32_t two[] = {2};
    std::int32_t cond[] = {1, 0}, armed[] = {1, 1}, next[] = {7, 7};
    // Each IntegerArray is given as ndims, dims, data.
    const IntegerArray c{1, two, cond}, a{1, two, armed}, n{1, two, next};
    int fired = 0;
    // Both elements are armed and this is an event, so element 0 with a true condition fires once,
    // and next ends as {0, 1}.
    EXPECT_TRUE(arrayWhen(c, a, n, 1, &fired));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(next[0], 0);
    EXPECT_EQ(next[1], 1);

    // Outside an event, and for elements not armed, a true condition changes nothing.
    std::int32_t notArmed[] = {0, 1};
    next[0] = next[1] = 7;
    fired = 0;
    EXPECT_FALSE(arrayWhen(c, a, n, 0, &fired));
    // With element 0 unarmed its next stays 7, while armed element 1 with a false condition is
    // still written 1.
    EXPECT_FALSE(arrayWhen(c, IntegerArray{1, two, notArmed}, n, 1, &fired));
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(next[0], 7);
    EXPECT_EQ(next[1], 1);

    // Static so the lambdas below need only capture f; data has 3 entries so it can back arrays of
    // either size.
    static std::int32_t twoS[] = {2}, threeS[] = {3};
    static std::int32_t data[3] = {1, 1, 1};
    const std::string mismatch = failed("Internal error in array when.", "IntegerMatchingSizes(cond,eval)");
    int f = 0;
    EXPECT_EQ(failure([&f] {
                  arrayWhen(IntegerArray{1, twoS, data}, IntegerArray{1, threeS, data}, IntegerArray{1, twoS, data},
                            1, &f);
              }),
              mismatch);
    // A next vector shorter than the condition is not written past its end.
    EXPECT_EQ(failure([&f] {
                  arrayWhen(IntegerArray{1, threeS, data}, IntegerArray{1, threeS, data},
                            IntegerArray{1, twoS, data}, 1, &f);
              }),
              mismatch);
    // Neither failed call counted a firing.
    EXPECT_EQ(f, 0);
}

class SpatialDistributionTest : public BuiltinsTest {
protected:
    void SetUp() override {
        BuiltinsTest::SetUp();
        // bindDelayTable returns the table bound before; TearDown puts it back and frees what the
        // test allocated.
        previous_ = krt::bindDelayTable(&table_);
    }
    void TearDown() override {
        krt::bindDelayTable(previous_);
        krt::freeDelaySlots(&table_);
        BuiltinsTest::TearDown();
    }
    krt::DelayTable table_{};
    krt::DelayTable* previous_ = nullptr;
};

TEST_F(SpatialDistributionTest, InitialDistributionIsChecked) {
    static std::int32_t two[] = {2}, three[] = {3}, oneByTwo[] = {1, 2};
    static double p[] = {0, 0.5, 1}, v[] = {1, 2, 3};
    EXPECT_EQ(failure([] { spatialDistributionInit(100, 0, 0, RealArray{2, oneByTwo, p}, RealArray{1, two, v}); }),
              failed("Initial Points should be a vector", "initialPoints.ndims==1"));
    EXPECT_EQ(failure([] { spatialDistributionInit(100, 0, 0, RealArray{1, two, p}, RealArray{2, oneByTwo, v}); }),
              failed("Initial Values should be a vector", "initialValues.ndims==1"));
    EXPECT_EQ(failure([] { spatialDistributionInit(100, 0, 0, RealArray{1, two, p}, RealArray{1, three, v}); }),
              failed("Initial Points and Values should have size", "initialPoints.dims[0]==initialValues.dims[0]"));
    // A rejected initial distribution takes no slot from the table.
    EXPECT_EQ(table_.used, 0);
}

TEST_F(SpatialDistributionTest, EmptyDistributionStartsAtXWithZero) {
    std::int32_t none[] = {0};
    const int slot = spatialDistributionInit(100, 2.0, 0, RealArray{1, none, nullptr}, RealArray{1, none, nullptr});
    ASSERT_EQ(slot, 0);
    const DelayBuffer* b = krt::getDelaySlot(slot);
    ASSERT_NE(b, nullptr);
    // With no points the buffer holds just two entries, at x = 2 and x + 1 = 3, both zero; the
    // loop below assumes oldest does not come after newest.
    EXPECT_EQ(b->times[b->oldest], 2.0);
    EXPECT_EQ(b->times[b->newest], 3.0);
    for (int i = b->oldest; i <= b->newest; ++i) EXPECT_EQ(b->values[i], 0.0) << i;
}

TEST_F(SpatialDistributionTest, PointsAreStoredFromTheLastToTheFirst) {
    std::int32_t three[] = {3};
    double points[] = {0.0, 0.5, 1.0}, values[] = {1.0, 2.0, 3.0};
    const int slot = spatialDistributionInit(100, 4.0, 0, RealArray{1, three, points}, RealArray{1, three, values});
    ASSERT_EQ(slot, 0);
    const DelayBuffer* b = krt::getDelaySlot(slot);
    // The first point at x with its value, its double just inside, then the
    // second point; the last point opens the buffer at x + 1.
    int i = b->oldest;
    EXPECT_EQ(b->times[i], 4.0);
    EXPECT_EQ(b->values[i], 1.0);
    // Entries are stepped through as a ring, modulo size; each time is x plus its point, e.g. 4 +
    // 0.5 = 4.5.
    i = (i + 1) % b->size;
    EXPECT_EQ(b->times[i], 4.0 + 1e-13);
    EXPECT_EQ(b->values[i], 1.0);
    i = (i + 1) % b->size;
    EXPECT_EQ(b->times[i], 4.5);
    EXPECT_EQ(b->values[i], 2.0);
    i = (i + 1) % b->size;
    EXPECT_EQ(b->times[i], 5.0);
    EXPECT_EQ(b->values[i], 3.0);
    EXPECT_EQ(b->times[b->newest], 6.0);
}

TEST_F(SpatialDistributionTest, WithoutDelayMemoryTheEvaluationEnds) {
    // Unbinding mimics code run outside a model evaluation; TearDown rebinds previous_ regardless.
    krt::bindDelayTable(nullptr);
    std::int32_t none[] = {0};
    // Static so the capture-free lambda can use it.
    static RealArray empty{1, none, nullptr};
    EXPECT_EQ(failure([] { spatialDistributionInit(100, 0.0, 0, empty, empty); }),
              "No delay memory is available outside a model evaluation.\n");
    // A step on a slot not in use passes its inputs through.
    double out0 = 0, out1 = 0;
    // Slot 3 was never allocated, so the inputs 1.5 and 2.5 come back unchanged.
    spatialDistributionStep(3, 1.5, 2.5, 0.0, 1, 1, &out0, &out1);
    EXPECT_EQ(out0, 1.5);
    EXPECT_EQ(out1, 2.5);
}

}  // namespace
