// Subscripting a[...] and subscripted assignment a[...] := b: the edge cases,
// the failures, and a randomized comparison against a naive multi-index
// reference.
#include <gmock/gmock.h>

#include <functional>
#include <random>
#include <vector>

#include "fmu/support/array_core.hpp"
#include "fmu/support/integer_arrays.hpp"
#include "fmu/support/real_arrays.hpp"
#include "tests/fmu/support/array_fixture.hpp"

namespace {

using fmutest::ArrayTest;
using fmutest::unwinds;
using fmutest::counting;
using fmutest::sizesOf;
using fmutest::values;
using ::testing::ElementsAre;

constexpr int W = altivex::kSubscriptWhole;
constexpr int R = altivex::kSubscriptRange;
constexpr int S = altivex::kSubscriptStepRange;
constexpr int V = altivex::kSubscriptIndexVector;
constexpr int I = altivex::kSubscriptScalar;
constexpr int E = altivex::kSubscriptEnd;


// Builds an Integer index vector in scratch memory for V items.
IntegerArray indices(std::initializer_list<int> v) {
    IntegerArray a = IntegerAllocVector(static_cast<int>(v.size()));
    int i = 0;
    for (int x : v) a.data[i++] = x;
    return a;
}

// counting(3, 4) holds 1 to 12 row by row, so a[2,:] is 5 to 8 and a[:,2] is 2, 6, 10; a[2,3] is
// (2-1)*4+3 = 7 with no dimensions; R 3,1 and S 2,3,1 select no rows, leaving sizes 0 and 4; V
// {4,1,4} repeats columns 4, 1, 4 in every row.
TEST_F(ArrayTest, SubscriptSelections) {
    const RealArray a = counting(3, 4);
    EXPECT_THAT(values(RealSubscript(a, I, 2, W, E)), ElementsAre(5, 6, 7, 8));
    EXPECT_THAT(values(RealSubscript(a, W, I, 2, E)), ElementsAre(2, 6, 10));
    const RealArray row = RealSubscript(a, I, 2, E);  // trailing dimension copied as one block
    EXPECT_THAT(sizesOf(row), ElementsAre(4));
    EXPECT_THAT(values(row), ElementsAre(5, 6, 7, 8));
    const RealArray element = RealSubscript(a, I, 2, I, 3, E);
    EXPECT_EQ(element.ndims, 0);
    EXPECT_EQ(element.data[0], 7);
    EXPECT_THAT(sizesOf(RealSubscript(a, R, 3, 1, E)), ElementsAre(0, 4));
    EXPECT_THAT(sizesOf(RealSubscript(a, S, 2, 3, 1, E)), ElementsAre(0, 4));
    EXPECT_THAT(values(RealSubscript(a, W, V, indices({4, 1, 4}), E)), ElementsAre(4, 1, 4, 8, 5, 8, 12, 9, 12));

    RealArray five = RealAllocVector(5);
    for (int i = 0; i < 5; ++i) five.data[i] = i + 1;
    // Start 5, step -2, stop 1 walks down the vector and yields 5, 3, 1.
    EXPECT_THAT(values(RealSubscript(five, S, 5, -2, 1, E)), ElementsAre(5, 3, 1));
    // A range on the columns of an array with zero rows still gives the column count of the range.
    EXPECT_THAT(sizesOf(RealSubscript(RealAllocDims(2, 0, 4), W, R, 1, 2, E)), ElementsAre(0, 2));

    // The Integer member walks the same list.
    IntegerArray ia = IntegerAllocMatrix(2, 3);
    // ia is 10 to 60 over two rows, so its third column is 30 and 60.
    for (int i = 0; i < 6; ++i) ia.data[i] = 10 * (i + 1);
    const IntegerArray column = IntegerSubscript(ia, W, I, 3, E);
    EXPECT_THAT(std::vector<int>(column.data, column.data + 2), ElementsAre(30, 60));
}

// Each case runs under the error trap and must report its message and failed condition exactly as
// written here, character for character, or failsWith does not match it.
TEST_F(ArrayTest, SubscriptFailures) {
    const RealArray a = counting(3, 4);
    RealArray v4 = RealAllocVector(4);
    const IntegerArray matrixIndex = IntegerAllocMatrix(1, 1);
    matrixIndex.data[0] = 1;
    const std::vector<fmutest::FailureCase> cases{
        {"start 0", [&] { RealSubscript(v4, R, 0, 2, E); }, "Range subscripting: start out of range",
         "(start>=1)&&(start<=a.dims[a_dim])"},
        {"stop 5", [&] { RealSubscript(v4, R, 1, 5, E); }, "Range subscripting: end out of range",
         "(stop >=1)&&(stop <=a.dims[a_dim])"},
        {"two scalars on a vector", [&] { RealSubscript(v4, I, 1, I, 1, E); },
         "Internal error in subscriptring of array", "ndims>0"},
        {"three whole items", [&] { RealSubscript(a, W, W, W, E); }, "Too many subscripts for array",
         "nargs<=a.ndims"},
        {"matrix index", [&] { RealSubscript(a, V, matrixIndex, E); },
         "Array subscripting: only vectors (and scalars) allowed as indicies", "v.ndims==1"},
        {"vector index", [&] { RealSubscript(a, V, indices({1, 4}), E); },
         "Array subscripting: vector index out of range", "(v.data[i]>=1)&&(v.data[i]<=a.dims[a_dim])"},
        {"scalar index", [&] { RealSubscript(a, W, I, 5, E); }, "Array subscripting: scalar index out of range",
         "(i>=1)&&(i<=a.dims[a_dim])"},
        {"zero step", [&] { RealSubscript(v4, S, 1, 0, 4, E); }, "range requires non-zero stride", "step!=0"},
        {"unknown kind", [&] { RealSubscript(v4, 7, E); }, "Unknown kind of array subscript", "(kind>=0)&&(kind<=5)"},
        {"assign zero step", [&] { RealAssignSubscript(v4, v4, S, 1, 0, 4, E); }, "range requires non-zero stride",
         "step!=0"},
        {"assign unknown kind", [&] { RealAssignSubscript(v4, v4, -1, E); }, "Unknown kind of array subscript",
         "(kind>=0)&&(kind<=5)"},
    };
    expectFailures(cases);

    // 96 items (the end item included) fit the table, 97 do not.
    RealArray one = RealAllocDims(0);
    one.data[0] = 3.0;
    EXPECT_TRUE(failsWith(
        [&] {
            // 95 whole items ahead of the end item.
#define KRT_W5 W, W, W, W, W
#define KRT_W25 KRT_W5, KRT_W5, KRT_W5, KRT_W5, KRT_W5
            // Three groups of 25 whole items, four groups of 5 and one more whole item, then the
            // end item: this list is refused by the item table before any dimension is checked.
            RealSubscript(one, KRT_W25, KRT_W25, KRT_W25, KRT_W5, KRT_W5, KRT_W5, KRT_W5, W, E);
        },
        "Out of memory for va_list", "i+4<num_VA_handler"));
    // Without the last single whole item the list fits the table, so the call reaches the
    // dimension count and fails there instead.
    EXPECT_TRUE(failsWith([&] { RealSubscript(one, KRT_W25, KRT_W25, KRT_W25, KRT_W5, KRT_W5, KRT_W5, KRT_W5, E); },
                          "Too many subscripts for array", "nargs<=a.ndims"));
#undef KRT_W25
#undef KRT_W5
}

// If the reversed range wrote straight into its own source, x[3] would take 1 first and the result
// would be 1, 2, 1 instead of 3, 2, 1.
TEST_F(ArrayTest, SubscriptedAssignment) {
    // The value is read before anything is written.
    RealArray x = RealAllocVector(3);
    for (int i = 0; i < 3; ++i) x.data[i] = i + 1;
    RealAssignSubscript(x, x, S, 3, -1, 1, E);
    EXPECT_THAT(values(x), ElementsAre(3, 2, 1));

    // The arguments after the value are the number of dimensions and the sizes: a 3 x 4 array of
    // zeros.
    RealArray out = RealFillScalar(0.0, 2, 3, 4);
    RealArray row = RealAllocVector(4);
    for (int i = 0; i < 4; ++i) row.data[i] = i + 1;
    // Row 2 of out is flat positions 5 to 8, so only those take 1 to 4.
    RealAssignSubscript(row, out, I, 2, W, E);
    EXPECT_THAT(values(out), ElementsAre(0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0));
    // A single scalar item leaves the trailing dimension whole, so the four scaled values go to
    // row 3 as one block.
    RealAssignSubscript(RealScale(row, 2.0), out, I, 3, E);  // one block of 4
    EXPECT_THAT(values(RealSubscript(out, I, 3, E)), ElementsAre(2, 4, 6, 8));

    IntegerArray iout = IntegerFillScalar(0, 1, 4);
    IntegerArray ivalue = IntegerAllocVector(2);
    ivalue.data[0] = 7;
    ivalue.data[1] = 9;
    // Values follow the index order: iout[4] takes 7 and iout[2] takes 9.
    IntegerAssignSubscript(ivalue, iout, V, indices({4, 2}), E);
    EXPECT_THAT(std::vector<int>(iout.data, iout.data + 4), ElementsAre(0, 9, 0, 7));
}

// Every case fails only after some check on sizes or indices, and after each one all twelve
// elements must still be 5, so each check has to come before any write; the vector-index case puts
// its bad index in the middle, behind a valid one.
TEST_F(ArrayTest, FailingAssignmentLeavesTheTargetUnchanged) {
    const RealArray out = RealFillScalar(5.0, 2, 3, 4);
    const RealArray three = RealFillScalar(1.0, 1, 3);
    const RealArray four = RealFillScalar(1.0, 1, 4);
    const RealArray oneByFour = RealFillScalar(1.0, 2, 1, 4);
    const std::vector<fmutest::FailureCase> cases{
        {"range size", [&] { RealAssignSubscript(three, out, I, 1, R, 1, 2, E); },
         "Assignment array subscripting: A[a:b]=B must have identical sizes", "a.dims[a_dim]==num"},
        {"unequal ndims", [&] { RealAssignSubscript(oneByFour, out, I, 2, E); },
         "Assignment array subscripting: unequal number of dimensions", "a.ndims-a_dim==out.ndims-out_dim"},
        {"whole size", [&] { RealAssignSubscript(three, out, I, 1, W, E); },
         "Assignment array subscripting: A[:]=B must have identical sizes", "out.dims[out_dim]==a.dims[a_dim]"},
        {"range start", [&] { RealAssignSubscript(four, out, R, 0, 3, I, 1, E); },
         "Assignment array subscripting: start of range out of bounds", "(start>=1)&&(start<=out.dims[out_dim])"},
        {"range stop", [&] { RealAssignSubscript(four, out, I, 1, R, 2, 5, E); },
         "Assignment array subscripting: end of range out of bounds", "(stop>=1)&&(stop<=out.dims[out_dim])"},
        {"vector size", [&] { RealAssignSubscript(four, out, I, 1, V, indices({1, 2}), E); },
         "Assignment array subscripting: A[vect]=B must have identical sizes", "a.dims[a_dim]==v.dims[0]"},
        {"vector index", [&] { RealAssignSubscript(three, out, V, indices({1, 4, 2}), I, 1, E); },
         "Assignment array subscripting: vector index out of bounds",
         "(v.data[i]>=1)&&(v.data[i]<=out.dims[out_dim])"},
        {"scalar index", [&] { RealAssignSubscript(four, out, I, 4, E); },
         "Assignment array subscripting: scalar index out of bounds", "(i>=1)&&(i<=out.dims[out_dim])"},
        {"too many items", [&] { RealAssignSubscript(four, out, I, 1, I, 1, I, 1, E); },
         "Internal error in scalar subscripting", "out_dim<out.ndims"},
        {"whole past value", [&] { RealAssignSubscript(RealAllocDims(0), out, I, 1, W, E); },
         "Internal error in subscripting (:)", "a_dim<a.ndims"},
    };
    // The target is checked after every single case, so a partial write by any one case is caught
    // by name.
    for (const auto& c : cases) {
        EXPECT_TRUE(failsWith(c.call, c.message, c.condition)) << c.what;
        EXPECT_EQ(values(out), std::vector<double>(12, 5.0)) << c.what;
    }
}

// ---- randomized comparison against a naive multi-index reference -------

struct Item {
    int kind;
    int start, step, stop;
    std::vector<int> vector;
    int index;
};

// Calls f(args..., end) with the items expanded into the variadic list.
template <int Depth, class F, class... Args>
auto expand(F& f, const std::vector<Item>& items, std::size_t k, IntegerArray* vectors, Args... args) {
    // The random cases have at most three items, and the depth bound stops template instantiation
    // there; it must be if constexpr, or the depth-3 instance would instantiate a fourth level.
    if constexpr (Depth == 3) {
        return f(args..., E);
    } else {
        if (k == items.size()) return f(args..., E);
        const Item& it = items[k];
        switch (it.kind) {
            case R:
                // Each level appends one kind with its arguments; V takes the prepared array at
                // the same item position.
                return expand<Depth + 1>(f, items, k + 1, vectors, args..., R, it.start, it.stop);
            case S:
                return expand<Depth + 1>(f, items, k + 1, vectors, args..., S, it.start, it.step, it.stop);
            case V:
                return expand<Depth + 1>(f, items, k + 1, vectors, args..., V, vectors[k]);
            case I:
                return expand<Depth + 1>(f, items, k + 1, vectors, args..., I, it.index);
            default:
                return expand<Depth + 1>(f, items, k + 1, vectors, args..., W);
        }
    }
}

// The 1-based source indices that one item selects in a dimension of size n
// (empty for a scalar item, which is handled by the caller).
std::vector<int> selected(const Item& it, int n) {
    std::vector<int> out;
    switch (it.kind) {
        case W:
            for (int i = 1; i <= n; ++i) out.push_back(i);
            break;
        case R:
        case S:
            for (int i = it.start; it.step > 0 ? i <= it.stop : i >= it.stop; i += it.step) out.push_back(i);
            break;
        case V:
            out = it.vector;
            break;
    }
    return out;
}

struct Case {
    std::vector<int> dims;
    std::vector<Item> items;
};

// Draws 1 to 4 dimensions of size 0 to 4 and at most min(3, ndims) items, one per leading
// dimension, matching the three prepared index vectors and expand's depth.
Case randomCase(std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Case c;
    const int ndims = pick(1, 4);
    for (int k = 0; k < ndims; ++k) c.dims.push_back(pick(0, 4));
    const int nitems = pick(0, std::min(3, ndims));
    for (int k = 0; k < nitems; ++k) {
        const int n = c.dims[k];
        Item it{pick(0, 4), 1, 1, 1, {}, 1};
        if (n == 0 && (it.kind == I || it.kind == V)) it.kind = W;
        switch (it.kind) {
            case R:
                it.start = pick(1, std::max(1, n));
                // Choosing stop from start - 1 lets a range come out empty; with n = 0 the range
                // is forced to 1 to 0.
                it.stop = n == 0 ? 0 : pick(it.start - 1, n);  // may be empty
                if (n == 0) it.start = 1;
                break;
            case S:
                if (n == 0) {
                    // Start 2 with step 1 and stop 1 is an empty stepped range.
                    it = Item{S, 2, 1, 1, {}, 1};  // empty
                } else {
                    it.step = pick(0, 1) ? pick(1, 3) : -pick(1, 3);
                    it.start = pick(1, n);
                    // Stop lies on the step's side of start, so the range holds at least start.
                    it.stop = it.step > 0 ? pick(it.start, n) : pick(1, it.start);
                }
                break;
            case V:
                // Zero to four indices, repeats allowed, so an empty index vector and duplicate
                // targets both occur.
                for (int i = pick(0, 4); i > 0; --i) it.vector.push_back(pick(1, n));
                break;
            case I:
                it.index = pick(1, n);
                break;
        }
        c.items.push_back(it);
    }
    return c;
}

// Row-major strides, the last dimension moving fastest: dims {3, 4, 2} give {8, 2, 1}.
std::vector<int> strides(const std::vector<int>& dims) {
    std::vector<int> s(dims.size(), 1);
    for (int k = static_cast<int>(dims.size()) - 2; k >= 0; --k) s[k] = s[k + 1] * dims[k + 1];
    return s;
}

// Every (result flat index, source flat index) pair of a[items], found by
// enumerating the selected index tuples; also the result's sizes.
void naiveMap(const Case& c, std::vector<int>& resultDims, std::vector<std::pair<int, int>>& pairs) {
    std::vector<std::vector<int>> choices;
    resultDims.clear();
    for (std::size_t k = 0; k < c.dims.size(); ++k) {
        if (k < c.items.size() && c.items[k].kind == I) {
            choices.push_back({c.items[k].index});
            continue;
        }
        choices.push_back(k < c.items.size() ? selected(c.items[k], c.dims[k]) : selected(Item{W, 1, 1, 1, {}, 1}, c.dims[k]));
        resultDims.push_back(static_cast<int>(choices.back().size()));
    }
    const std::vector<int> src = strides(c.dims);
    pairs.clear();
    std::vector<std::size_t> pos(c.dims.size(), 0);
    // Any empty selection means the result has no elements, so no pairs are produced.
    for (const auto& ch : choices)
        if (ch.empty()) return;
    // Advances the index tuple like an odometer, last dimension fastest, which matches the
    // row-major order of the result; the walk ends when the first dimension wraps.
    for (int out = 0;; ++out) {
        int s = 0;
        for (std::size_t k = 0; k < pos.size(); ++k) s += (choices[k][pos[k]] - 1) * src[k];
        pairs.emplace_back(out, s);
        std::size_t k = pos.size();
        while (k > 0) {
            --k;
            if (++pos[k] < choices[k].size()) break;
            pos[k] = 0;
            if (k == 0) return;
        }
        if (pos.empty()) return;
    }
}

// Builds an array of any number of dimensions in scratch memory by replacing the sizes and data of
// an empty vector; the data length is the product of the sizes.
RealArray arrayOfDims(const std::vector<int>& dims) {
    RealArray a = RealAllocVector(0);
    a.ndims = static_cast<int>(dims.size());
    a.dims = allocSizes(a.ndims);
    for (int k = 0; k < a.ndims; ++k) a.dims[k] = dims[k];
    a.data = allocReals(RealNrElements(a));
    return a;
}

TEST_F(ArrayTest, RandomSubscriptsMatchTheNaiveReference) {
    // A fixed seed makes every trial repeatable from the trial number in a failure message.
    std::mt19937 rng(20261212);
    for (int trial = 0; trial < 2000; ++trial) {
        // Called before the trial allocates anything, so nothing from an earlier trial is used
        // afterwards.
        resetMarks();
        const Case c = randomCase(rng);
        RealArray a = arrayOfDims(c.dims);
        // Distinct values 1000 + i make each pair identify exactly one source element.
        for (int i = 0; i < RealNrElements(a); ++i) a.data[i] = 1000 + i;
        // Vectors are made for every item, empty for non-V items, because expand picks them by
        // item position.
        IntegerArray vectors[3]{};
        for (std::size_t k = 0; k < c.items.size(); ++k) {
            vectors[k] = IntegerAllocVector(static_cast<int>(c.items[k].vector.size()));
            for (std::size_t i = 0; i < c.items[k].vector.size(); ++i) vectors[k].data[i] = c.items[k].vector[i];
        }
        std::vector<int> resultDims;
        std::vector<std::pair<int, int>> pairs;
        naiveMap(c, resultDims, pairs);

        auto read = [&](auto... items) { return RealSubscript(a, items...); };
        RealArray r{};
        // randomCase only makes in-range items, so any model error here fails the trial.
        ASSERT_FALSE(unwinds([&] { r = expand<0>(read, c.items, 0, vectors); })) << "trial " << trial;
        ASSERT_EQ(sizesOf(r), resultDims) << "trial " << trial;
        for (const auto& [out, src] : pairs) ASSERT_EQ(r.data[out], a.data[src]) << "trial " << trial;

        // Write distinct values through the same items; everything else stays.
        RealArray value = arrayOfDims(resultDims);
        for (int i = 0; i < RealNrElements(value); ++i) value.data[i] = -1 - i;
        std::vector<double> expected(a.data, a.data + RealNrElements(a));
        // When a V item repeats an index, the later result position wins in the expected array, so
        // the test also requires RealAssignSubscript to write in result order.
        for (const auto& [out, src] : pairs) expected[src] = value.data[out];
        auto write = [&](auto... items) {
            RealAssignSubscript(value, a, items...);
            return 0;
        };
        ASSERT_FALSE(unwinds([&] { expand<0>(write, c.items, 0, vectors); })) << "trial " << trial;
        ASSERT_EQ(values(a), expected) << "trial " << trial;
    }
}

}  // namespace
