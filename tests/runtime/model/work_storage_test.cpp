/*
 * Exercises the per-thread work storage allocator and two kinds of text helpers. The fixture
 * installs its own thread-data member before each test and removes it after, so allocations land
 * in that member's storage. Vectors come back as 1-based element indexes, which element() turns
 * into addresses from workBase. The allocation tests check the element size of each kind, zero
 * fill, the distance byte before each vector, status codes with their stdout lines, and the case
 * with no instance. The last two tests cover blank-padded scanning and fixed-width number fields
 * cut to the buffer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/base/thread_data.hpp"
#include "runtime/model/work_storage.hpp"

namespace {

class WorkStorage : public ::testing::Test {
protected:
    // The reset takes no argument, so it runs only after data_ is installed as the current
    // thread's instance.
    void SetUp() override {
        korvaneSetThreadData(&data_);
        korvaneResetThreadDataDefault();
    }
    // Clears the pointer so nothing after the test reaches this fixture's member once it is
    // destroyed.
    void TearDown() override { korvaneSetThreadData(nullptr); }

    std::uintptr_t base() const { return reinterpret_cast<std::uintptr_t>(data_.storage.workBase); }
    // Indexes count elements from 1: index 3 with 8-byte elements is base + 16.
    std::uintptr_t element(std::int64_t index, int size) const {
        return base() + static_cast<std::uintptr_t>((index - 1) * size);
    }

    KorvaneThreadData data_{};
};

TEST_F(WorkStorage, EveryKindAllocatesZeroFilledWritableVectorsAndFreesThem) {
    const int sizes[6] = {4, 4, 8, 8, 8, 1};
    for (int kind = 1; kind <= 6; ++kind) {
        SCOPED_TRACE(kind);
        const int b = sizes[kind - 1];
        EXPECT_EQ(krt::workElementSize(kind), b);
        const int lengths[3] = {1, 7, 100};
        const int count = 3;
        std::int64_t indexes[3] = {};
        int status = -1;
        krt::workStorageAlloc(indexes, lengths, &count, &kind, &status);
        ASSERT_EQ(status, 0);
        for (int i = 0; i < count; ++i) {
            const std::uintptr_t first = element(indexes[i], b);
            EXPECT_EQ(first % static_cast<std::uintptr_t>(b), base() % static_cast<std::uintptr_t>(b));
            EXPECT_EQ(krt::workElementAddress(indexes[i], kind), reinterpret_cast<void*>(first));
            auto* bytes = reinterpret_cast<unsigned char*>(first);
            // The byte just before each vector holds its distance from the block start, between 1
            // and the element size.
            const int distance = bytes[-1];
            EXPECT_GE(distance, 1);
            EXPECT_LE(distance, b);
            // Zero fill covers length times element size bytes, e.g. 800 bytes for kind 3 with
            // length 100.
            for (int k = 0; k < lengths[i] * b; ++k) ASSERT_EQ(bytes[k], 0) << k;
            std::memset(bytes, 0xab, static_cast<std::size_t>(lengths[i] * b));  // the whole vector is ours
        }
        krt::workStorageFree(indexes, lengths, &count, &kind);
    }
}

TEST_F(WorkStorage, DoubleVectorLiesOneToEightBytesIntoItsBlock) {
    const int length = 3, count = 1, kind = 3;
    std::int64_t v = 0;
    int status = -1;
    krt::workStorageAlloc(&v, &length, &count, &kind, &status);
    ASSERT_EQ(status, 0);
    const std::uintptr_t first = element(v, 8);
    const int distance = reinterpret_cast<unsigned char*>(first)[-1];
    ASSERT_TRUE(distance >= 1 && distance <= 8);
    // The block start is first - distance; the vector ends within the
    // 32-byte block.
    auto* values = reinterpret_cast<double*>(first);
    values[0] = 1.0;
    values[2] = 3.0;
    // Worst case: a distance of 8 plus three doubles (24 bytes) ends exactly at the 32nd byte of
    // the block.
    EXPECT_LE(first + 3 * 8, first - static_cast<std::uintptr_t>(distance) + 32);
    krt::workStorageFree(&v, nullptr, &count, &kind);
}

TEST_F(WorkStorage, BadLengthOrKindStopsWithStatusAndLine) {
    struct Case {
        int lengths[2];
        int kind;
        int status;
        const char* line;
        // Vectors allocated before the failing entry, used as the count to free: only the second
        // case has one, for its length 2.
        int allocated;
    } cases[] = {
        {{0, 4}, 3, 1, "Storage to be allocated is zero or negativ (len=0).\n", 0},
        {{2, -5}, 1, 1, "Storage to be allocated is zero or negativ (len=-5).\n", 1},
        {{2, 4}, 7, 2, "Storage type (= 7) to be allocated must be 1, 2, 3, 4.\n", 0},
        {{2, 4}, 0, 2, "Storage type (= 0) to be allocated must be 1, 2, 3, 4.\n", 0},
    };
    for (const Case& c : cases) {
        std::int64_t indexes[2] = {0, 0};
        const int count = 2;
        int status = -1;
        testing::internal::CaptureStdout();
        krt::workStorageAlloc(indexes, c.lengths, &count, &c.kind, &status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(status, c.status);
        // Vectors allocated before the failure stay allocated; free them.
        krt::workStorageFree(indexes, nullptr, &c.allocated, &c.kind);
    }
}

TEST_F(WorkStorage, WithoutAnInstanceNothingIsAllocated) {
    korvaneSetThreadData(nullptr);
    const int length = 2, count = 1, kind = 4;
    std::int64_t v = 0;
    int status = -1;
    testing::internal::CaptureStdout();
    krt::workStorageAlloc(&v, &length, &count, &kind, &status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not possible to allocate storage for 2 numeric elements.\n");
    EXPECT_EQ(status, 3);
    // Without an instance the address lookup gives null as well.
    EXPECT_EQ(krt::workElementAddress(1, 4), nullptr);
}

// Positions are 1-based and 0 means none; the length, not a terminating NUL, bounds the scan, so
// "ab" with length 0 gives 0.
TEST(BlankPadded, FirstAndLastNonBlank) {
    EXPECT_EQ(krt::lastNonBlank("     ", 5), 0);
    EXPECT_EQ(krt::lastNonBlank("ab  ", 4), 2);
    EXPECT_EQ(krt::lastNonBlank("ab", 0), 0);
    EXPECT_EQ(krt::firstNonBlank("  ab", 4), 3);
    EXPECT_EQ(krt::firstNonBlank("   ", 3), 0);
    EXPECT_EQ(krt::firstNonBlank("x", 1), 1);
}

TEST(NumberFields, LeftAlignedAndNeverPastTheBuffer) {
    char out[16];
    std::memset(out, '#', sizeof out);
    const int answer = 42;
    EXPECT_EQ(krt::formatIntField(&answer, out, 5, sizeof out), 0);
    // Width 5 holds "42" and three blanks, followed by a NUL.
    EXPECT_EQ(std::memcmp(out, "42   \0", 6), 0);

    const double value = -1.5;
    const int precision = 3;
    // Precision 3 in exponent form takes 10 characters, padded with two blanks to width 12.
    EXPECT_EQ(krt::formatDoubleField(&value, nullptr, &precision, out, 12, sizeof out), 0);
    EXPECT_STREQ(out, "-1.500e+00  ");

    // A field wider than the buffer is cut and ends with NUL (the sanitizer
    // build catches a write past it).
    char small[8];
    EXPECT_EQ(krt::formatDoubleField(&value, nullptr, &precision, small, 20, sizeof small), 0);
    EXPECT_STREQ(small, "-1.500e");
    const int big = 123456789;
    // The nine digits exceed width 3, so the field grows, yet the 8-byte buffer still caps it at 7
    // characters and a NUL.
    EXPECT_EQ(krt::formatIntField(&big, small, 3, sizeof small), 0);
    EXPECT_STREQ(small, "1234567");
}

}  // namespace
