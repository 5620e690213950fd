// Runs run-time support functions as model code does: under the error trap,
// with the messages they send recorded, and checks that a call leaves the
// function-name stack and the buffer marks as they were.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fmu/fmi/fmi_log.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/runtime_context.hpp"
#include "tests/fmu/support/trap_support.hpp"

namespace fmutest {

struct CapturedLine {
    std::string text;
    int immediate;
    int level;
};

inline std::vector<CapturedLine>& capturedLines() {
    static std::vector<CapturedLine> lines;
    return lines;
}

inline void captureLine(const char* text, int immediate, int level) {
    capturedLines().push_back({text ? text : "", immediate, level});
}

using fmutest::runTrapped;

class ModelCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = getThreadContext();
        ASSERT_NE(ctx_, nullptr);
        resetMarksAndStack();
        allocThreadBuffers();
        defaultModelData()->modelStatus = 0;
        capturedLines().clear();
        altivex::setModelMessageSink(&captureLine);
    }
    void TearDown() override {
        altivex::setModelMessageSink(&fmiModelMessage);
        resetMarksAndStack();
        defaultModelData()->modelStatus = 0;
    }
    static void capturedLinesReset() { capturedLines().clear(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& l : capturedLines()) out.push_back(l.text);
        return out;
    }
    // Runs a call that must fail with a model error; returns the report's
    // text line (the one after the time header).
    template <class F>
    std::string failure(F&& fn) {
        capturedLines().clear();
        EXPECT_EQ(runTrapped(fn), 1);
        EXPECT_EQ(defaultModelData()->modelStatus, 1);
        defaultModelData()->modelStatus = 0;
        const auto& l = capturedLines();
        return l.size() >= 2 ? l[1].text : std::string();
    }
    static std::string failed(const std::string& message, const std::string& condition) {
        return "  " + message + "\n  Failed condition: " + condition + "\n";
    }

    // The state a successful call must leave as it found it.
    struct FrameState {
        FunctionNameNode* stack;
        BufferMark mark;
    };
    FrameState frameState() const { return {ctx_->functionStack, ctx_->currentMark}; }
    void expectFrameKept(const FrameState& before, const char* what) const {
        EXPECT_EQ(ctx_->functionStack, before.stack) << what;
        EXPECT_EQ(std::memcmp(&ctx_->currentMark, &before.mark, sizeof(BufferMark)), 0) << what;
    }

    ThreadRuntimeContext* ctx_ = nullptr;
};

}  // namespace fmutest
