// Fixture of the array run-time tests: a clean thread context, the model
// message lines collected, and model errors caught under the error trap.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "fmu/fmi/fmi_log.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/support/integer_arrays.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/real_arrays.hpp"
#include "fmu/support/runtime_context.hpp"

namespace fmutest {

inline std::vector<std::string>& arrayMessageLines() {
    static std::vector<std::string> lines;
    return lines;
}

inline void collectArrayMessage(const char* text, int, int) { arrayMessageLines().push_back(text ? text : ""); }

// Runs f with the error trap armed; true when a model error unwound. f must
// own no object with a destructor (the error path longjmps past it).
template <class F>
bool unwinds(F&& f) {
    ThreadRuntimeContext* ctx = getThreadContext();
    if (setjmp(ctx->errorJump) != 0) {
        ctx->trapArmed = 0;
        return true;
    }
    ctx->trapArmed = 1;
    f();
    ctx->trapArmed = 0;
    return false;
}

inline std::vector<double> values(const RealArray& a) { return {a.data, a.data + RealNrElements(a)}; }
inline std::vector<int> values(const IntegerArray& a) { return {a.data, a.data + IntegerNrElements(a)}; }
inline std::vector<int> sizesOf(const RealArray& a) { return {a.dims, a.dims + a.ndims}; }

// Vectors and row-major matrices with the given elements, in scratch memory.
inline RealArray vec(std::initializer_list<double> v) {
    RealArray a = RealAllocVector(static_cast<int>(v.size()));
    int i = 0;
    for (double x : v) a.data[i++] = x;
    return a;
}
inline RealArray mat(int rows, int columns, std::initializer_list<double> v) {
    RealArray a = RealAllocMatrix(rows, columns);
    int i = 0;
    for (double x : v) a.data[i++] = x;
    return a;
}
inline IntegerArray ivec(std::initializer_list<int> v) {
    IntegerArray a = IntegerAllocVector(static_cast<int>(v.size()));
    int i = 0;
    for (int x : v) a.data[i++] = x;
    return a;
}
inline IntegerArray imat(int rows, int columns, std::initializer_list<int> v) {
    IntegerArray a = IntegerAllocMatrix(rows, columns);
    int i = 0;
    for (int x : v) a.data[i++] = x;
    return a;
}

// A rows x columns array holding 1, 2, 3 ... in storage order.
inline RealArray counting(int rows, int columns) {
    RealArray a = RealAllocDims(2, rows, columns);
    for (int i = 0; i < rows * columns; ++i) a.data[i] = i + 1;
    return a;
}

// A call that must fail through modelAssert with this message and condition.
struct FailureCase {
    const char* what;
    std::function<void()> call;
    const char* message;
    const char* condition;
};

class ArrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getThreadContext(), nullptr);
        resetMarksAndStack();
        defaultModelData()->modelStatus = 0;
        arrayMessageLines().clear();
        altivex::setModelMessageSink(&collectArrayMessage);
    }
    void TearDown() override {
        altivex::setModelMessageSink(&fmiModelMessage);
        resetMarksAndStack();
        defaultModelData()->modelStatus = 0;
    }
    static const std::vector<std::string>& lines() { return arrayMessageLines(); }

    // Runs a call that should fail; afterwards the scratch places, the
    // function stack and the status are as before it, so that the arrays of
    // the test stay intact.
    template <class F>
    bool failed(F&& f) {
        arrayMessageLines().clear();
        ThreadRuntimeContext* ctx = getThreadContext();
        const BufferMark saved = ctx->currentMark;
        FunctionNameNode* const stack = ctx->functionStack;
        const bool unwound = unwinds(f);
        ctx->currentMark = saved;
        ctx->functionStack = stack;
        defaultModelData()->modelStatus = 0;
        return unwound;
    }

    // The call fails through modelAssert with this message and condition.
    template <class F>
    ::testing::AssertionResult failsWith(F&& f, const std::string& message, const std::string& condition) {
        if (!failed(f)) return ::testing::AssertionFailure() << "no model error";
        const std::string expected = "  " + message + "\n  Failed condition: " + condition + "\n";
        for (const auto& l : lines())
            if (l == expected) return ::testing::AssertionSuccess();
        std::string got;
        for (const auto& l : lines()) got += "[" + l + "]";
        return ::testing::AssertionFailure() << "expected [" << expected << "], got " << got;
    }
    void expectFailures(const std::vector<FailureCase>& cases) {
        for (const auto& c : cases) EXPECT_TRUE(failsWith(c.call, c.message, c.condition)) << c.what;
    }
    // The call fails with a report holding this text.
    template <class F>
    ::testing::AssertionResult failsWithText(F&& f, const std::string& text) {
        if (!failed(f)) return ::testing::AssertionFailure() << "no model error";
        for (const auto& l : lines())
            if (l == text) return ::testing::AssertionSuccess();
        std::string got;
        for (const auto& l : lines()) got += "[" + l + "]";
        return ::testing::AssertionFailure() << "expected [" << text << "], got " << got;
    }
};

}  // namespace fmutest
