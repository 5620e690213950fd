// A drone instance seeded as the declaration routine leaves it (parameter
// defaults) with every constant of the constant section in place, on which
// a test runs single equation sections under the error trap and reads any
// slot. Model errors unwind to the harness as they do to the evaluation
// routine; their messages are captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fmu/fmi/fmi_log.hpp"
#include "fmu/model/equations/constant_section.hpp"
#include "fmu/model/equations/equation_chunks.hpp"
#include "fmu/model/structure/compiled_model.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/model_queries.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/runtime_context.hpp"
#include "tests/fmu/support/trap_support.hpp"

namespace fmutest {

inline std::vector<std::string>& sectionMessages() {
    static std::vector<std::string> lines;
    return lines;
}
inline void captureSectionMessage(const char* text, int, int) { sectionMessages().emplace_back(text ? text : ""); }

// The bits of a double, to compare values exactly (signed zeros, NaN).
inline std::uint64_t bitsOf(double x) {
    std::uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

class DroneSectionTest : public ::testing::Test {
protected:
    static constexpr int kW = 8457;
    static constexpr int kDP = 409;
    static constexpr int kTemporaries = altivex::kEquationTemporaries;
    using Section = void (*)(altivex::EquationFrame&);

    void SetUp() override {
        record_ = std::make_unique<ModelInstanceData>();
        initModelData(d());
        d()->timeEvents = &timeEvents_;
        d()->flags = &flags_;
        int status = 0;
        declare_(X_, DP_, U_, nullptr, &status);
        W_.assign(kW, 0.0);
        for (const altivex::ConstantShare& share : altivex::drone::kConstantSection)
            altivex::storeConstants(W_.data(), share);
        d()->parametersChanged = 1;
        d()->sectionActive = 1;  // the constant section's flag
        sectionMessages().clear();
        altivex::setModelMessageSink(&captureSectionMessage);
        ctx_ = bindModelData(d());
        ASSERT_NE(ctx_, nullptr);
        resetMarksAndStack();
        startMark_ = ctx_->currentMark;
    }
    void TearDown() override {
        resetMarksAndStack();
        unbindModelData(d());
        altivex::setModelMessageSink(&fmiModelMessage);
    }

    ModelInstanceData* d() { return record_.get(); }
    altivex::EquationFrame frame(int* QiErr) {
        return altivex::EquationFrame{&request_, &level_, &time_, X_, nullptr, U_, DP_, nullptr, nullptr, F_, Y_,
                                      W_.data(), QZ_, &timeEvents_, &flags_, nullptr, d(), QiErr};
    }

    // Runs the sections in order with QiErr as given; returns QiErr after
    // them, 1 when a model error unwound (the harness then releases the
    // scratch arrays and the function-name stack, as the evaluation routine
    // does). The model status starts at 0 unless given, as in every
    // evaluation.
    int run(std::initializer_list<Section> sections, int QiErr = 0, int modelStatus = 0) {
        sectionMessages().clear();
        d()->modelStatus = modelStatus;
        altivex::EquationFrame f = frame(&QiErr);
        if (runTrapped([&] {
                for (Section s : sections) s(f);
            })) {
            resetMarksAndStack();
            return 1;
        }
        return QiErr;
    }
    // The three bound-parameter chunks after the constant section.
    int runBoundParameters(int QiErr = 0, int modelStatus = 0) {
        d()->sectionActive = 1;
        return run({altivex::drone::equationChunk10, altivex::drone::equationChunk11,
                    altivex::drone::equationChunk12},
                   QiErr, modelStatus);
    }

    // The report text of the last model error (the line after the time).
    std::string errorText() const {
        const auto& l = sectionMessages();
        return l.size() >= 2 ? l[1] : std::string();
    }
    bool messagesContain(const std::string& line) const {
        for (const std::string& l : sectionMessages())
            if (l == line) return true;
        return false;
    }
    static std::string failedAssertion(const std::string& message, const std::string& condition) {
        return "  " + message + "\n  Failed condition: " + condition + "\n";
    }
    static std::string divisionByZero(const std::string& numerator, const std::string& denominator,
                                      const std::string& values) {
        return "\nModel error - division by zero: (" + numerator + ") / (" + denominator + ") = " + values + "\n";
    }

    // The function-name stack is empty and the scratch marks are where the
    // test started.
    bool frameAtStart() const {
        return ctx_->functionStack == nullptr && ctx_->frameWord == 0 &&
               std::memcmp(&ctx_->currentMark, &startMark_, sizeof(BufferMark)) == 0;
    }

    // W positions whose bits differ from before.
    std::vector<int> changedSlots(const std::vector<double>& before) const {
        std::vector<int> out;
        for (int i = 0; i < kW; ++i)
            if (bitsOf(W_[i]) != bitsOf(before[i])) out.push_back(i);
        return out;
    }
    std::vector<double> temporaries() const {
        return std::vector<double>(record_->equationTemporaries, record_->equationTemporaries + kTemporaries);
    }

    std::unique_ptr<ModelInstanceData> record_;
    TimeEventRecord timeEvents_{};
    ModelFlagRecord flags_{};
    double X_[24] = {}, F_[24] = {}, U_[3] = {}, Y_[3] = {}, DP_[kDP] = {}, QZ_[20] = {};
    std::vector<double> W_;
    int request_ = 0;
    int level_ = 0;
    double time_ = 0.0;
    ThreadRuntimeContext* ctx_ = nullptr;
    BufferMark startMark_{};
};

}  // namespace fmutest
