// Scratch buffers, marks and the string mark of the per-thread context.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "fmu/model/structure/model_data.hpp"
#include "fmu/support/runtime_context.hpp"
#include "tests/fmu/support/trap_support.hpp"

namespace {

using fmutest::runTrapped;

// Each test starts and ends with every mark and the function stack back at the start, and with the
// default record's status at 0. Later tests compare pointers against initialMark, and the overflow
// tests expect the status to become exactly 1.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = getThreadContext();
        ASSERT_NE(ctx_, nullptr);
        resetMarksAndStack();
        defaultModelData()->modelStatus = 0;
    }
    void TearDown() override {
        resetMarksAndStack();
        defaultModelData()->modelStatus = 0;
    }
    ThreadRuntimeContext* ctx_ = nullptr;
};

// A zero-length request does not move the current place. Two of them in a row therefore give the
// same pointer, which is the initial real place right after SetUp's reset.
TEST_F(ContextTest, ZeroElementsReturnTheCurrentPlace) {
    double* a = allocReals(0);
    double* b = allocReals(0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, ctx_->initialMark.place.Realbuffer);
}

// Allocating exactly the rest of a buffer fails, one element less succeeds.
TEST_F(ContextTest, TheLastElementOfEachBufferCannotBeTaken) {
    // A case fills a buffer up to one element short of its size, then asks for one more element.
    // runTrapped reports 0 when the call runs through and 1 when it traps.
    struct Case {
        const char* name;
        void (*fillAllButOne)();
        void (*takeOneMore)();
    };
    // The "exact rest" case fills nothing and asks for the whole real buffer at once. It traps
    // like the others, so a request must stay strictly below the buffer size.
    static const Case cases[] = {
        {"reals", [] { allocReals(altivex::kRealBufferSize - 1); }, [] { allocReals(1); }},
        {"integers", [] { allocIntegers(altivex::kIntegerBufferSize - 1); }, [] { allocIntegers(1); }},
        {"sizes", [] { allocSizes(altivex::kSizeBufferSize - 1); }, [] { allocSizes(1); }},
        {"strings", [] { allocStrings(altivex::kStringBufferSize - 1); }, [] { allocStrings(1); }},
        {"exact rest", [] {}, [] { allocReals(altivex::kRealBufferSize); }},
    };
    for (const Case& c : cases) {
        // Only the marks are reset here, not the stack. Each case then starts from empty buffers,
        // so the fill of one case cannot make the next case overflow early.
        resetMarks();
        defaultModelData()->modelStatus = 0;
        EXPECT_EQ(runTrapped(c.fillAllButOne), 0) << c.name;
        EXPECT_EQ(runTrapped(c.takeOneMore), 1) << c.name;
        EXPECT_EQ(defaultModelData()->modelStatus, 1) << c.name;  // no record bound: the default one
    }
}

// The two allocations take 30 reals after the mark. releaseToMark returns the place to where the
// mark was taken, so the next 5 reals start at first.
TEST_F(ContextTest, ReleaseToMarkReusesTheSpace) {
    takeMark();
    double* first = allocReals(10);
    allocReals(20);
    releaseToMark();
    EXPECT_EQ(allocReals(5), first);
}

// The frame of a generated function: its output survives, its temporaries
// are reused by the caller.
TEST_F(ContextTest, FunctionOutputSurvivesItsFrame) {
    // Trace with the place P at the start: callerBefore is P, output is P+3 and temporary is P+7.
    double* callerBefore = allocReals(3);
    BufferMark m = takeMark();
    double* output = allocReals(4);
    // The saved place in m moves past the 4 output reals, to P+7. Restoring m later keeps output
    // allocated while everything after it is freed.
    updateMarkPlace(&m);
    double* temporary = allocReals(100);
    for (int i = 0; i < 4; ++i) output[i] = i + 0.5;
    releaseToMark();
    // After releaseToMark, restoring the updated m puts the place back at P+7. The 2 reals then
    // land where temporary began, directly after output, and output still holds its values.
    restoreMark(m);
    double* next = allocReals(2);
    EXPECT_EQ(next, temporary);
    EXPECT_EQ(next, output + 4);
    EXPECT_EQ(output[3], 3.5);
    EXPECT_EQ(callerBefore + 3, output);
}

TEST_F(ContextTest, ResetMarksAndStackReturnsEverythingToTheStart) {
    // The node and frameWord 7 are values that differ from the reset state, so the checks below
    // show that resetMarksAndStack clears them.
    FunctionNameNode node{"f", nullptr};
    ctx_->functionStack = &node;
    ctx_->frameWord = 7;
    takeMark();
    allocReals(3);
    allocIntegers(3);
    allocSizes(3);
    allocStrings(3);
    // Moving the string mark 10 characters up lets the final check show that the reset brings it
    // back to simplestring.
    setStringMark(ctx_->simplestring + 10);
    resetMarksAndStack();
    EXPECT_EQ(ctx_->functionStack, nullptr);
    EXPECT_EQ(ctx_->frameWord, 0);
    EXPECT_EQ(ctx_->currentMark.place.Realbuffer, ctx_->initialMark.place.Realbuffer);
    EXPECT_EQ(ctx_->currentMark.place.Integerbuffer, ctx_->initialMark.place.Integerbuffer);
    EXPECT_EQ(ctx_->currentMark.place.Sizebuffer, ctx_->initialMark.place.Sizebuffer);
    EXPECT_EQ(ctx_->currentMark.place.Stringbuffer, ctx_->initialMark.place.Stringbuffer);
    // The previous field of the current mark also points at the initial real place, so no earlier
    // mark survives the reset.
    EXPECT_EQ(ctx_->currentMark.previous.Realbuffer, ctx_->initialMark.place.Realbuffer);
    EXPECT_EQ(getStringMark(), ctx_->simplestring);
}

TEST_F(ContextTest, KeepStringMovesAStringDownOrLeavesIt) {
    // After SetUp's reset, base is the start of simplestring, and position lies 4 characters above
    // it.
    char* base = getStringMark();
    char* position = base + 4;
    // A string built above position, in the freed range: copied down.
    std::strcpy(base + 20, "kept");
    setStringMark(base + 25);
    // The string at base+20 lies above position and below the mark at base+25. It is copied down
    // to position, and the mark ends just past its NUL: position + 4 characters + 1.
    const char* kept = keepString(base + 20, position);
    EXPECT_EQ(kept, position);
    EXPECT_STREQ(kept, "kept");
    EXPECT_EQ(getStringMark(), position + 5);
    // A string below position: returned unchanged, the mark drops to position.
    std::strcpy(base, "low");
    setStringMark(base + 30);
    // A string already below position is returned as it is, and only the mark is moved down to
    // position.
    EXPECT_EQ(keepString(base, position), base);
    EXPECT_EQ(getStringMark(), position);
    // A string at or above the mark: the same.
    EXPECT_EQ(keepString(base + 40, position), base + 40);
    EXPECT_EQ(getStringMark(), position);
    // A null position is ignored by setStringMark.
    setStringMark(nullptr);
    EXPECT_EQ(getStringMark(), position);
}

TEST_F(ContextTest, FreedBuffersComeBackZeroFilled) {
    double* r = allocReals(2);
    r[0] = 42.0;
    // Freeing the buffers clears EndRealbuffer. The following takeMark allocates new buffers, and
    // reading 0.0 where 42.0 was written shows that they come back zero-filled.
    freeThreadBuffers(ctx_);
    EXPECT_EQ(ctx_->EndRealbuffer, nullptr);
    freeThreadBuffers(ctx_);  // without buffers: nothing happens
    EXPECT_EQ(ctx_->EndRealbuffer, nullptr);
    takeMark();
    ASSERT_NE(ctx_->EndRealbuffer, nullptr);
    double* again = allocReals(2);
    EXPECT_EQ(again[0], 0.0);
}

TEST_F(ContextTest, StaticBuffersAreSharedAndNotReleasedByMarks) {
    // allocRealsNon draws from a buffer that resetMarksAndStack does not touch, so b follows a by
    // 3 reals. A second thread's allocation follows b by 2, so the buffer is shared across
    // threads.
    double* a = allocRealsNon(3);
    resetMarksAndStack();
    double* b = allocRealsNon(2);
    EXPECT_EQ(b, a + 3);
    double* fromOtherThread = nullptr;
    std::thread([&] { fromOtherThread = allocRealsNon(1); }).join();
    EXPECT_EQ(fromOtherThread, b + 2);
}

TEST_F(ContextTest, EachThreadHasItsOwnContext) {
    ThreadRuntimeContext* other = nullptr;
    double* otherReal = nullptr;
    // The other thread gets a context and a real buffer of its own. Its allocation therefore
    // differs from this thread's current place.
    std::thread([&] {
        other = getThreadContext();
        otherReal = allocReals(1);
    }).join();
    EXPECT_NE(other, ctx_);
    EXPECT_NE(otherReal, allocReals(0));
}

}  // namespace
