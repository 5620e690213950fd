// A current instance with collected messages and the model's basic records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/base/thread_data.hpp"

namespace krt_test {

inline std::string& collectedMessages() {
    static std::string text;
    return text;
}

inline int collectMessage(int kind, const char* text) {
    collectedMessages() += std::to_string(kind) + ":" + (text ? text : "") + "|";
    return 0;
}

class InstanceFixture : public testing::Test {
protected:
    void SetUp() override {
        korvaneSetThreadData(data_.get());
        korvaneResetThreadData(0);
        data_->messageCallback = &collectMessage;
        basicD_[2] = 1e37;
        data_->basic.basicD = basicD_;
        data_->basic.basicI = basicI_;
        collectedMessages().clear();
    }
    void TearDown() override { korvaneSetThreadData(nullptr); }

    std::unique_ptr<KorvaneThreadData> data_ = std::make_unique<KorvaneThreadData>();
    double basicD_[8] = {};
    std::int32_t basicI_[16] = {};
};

}  // namespace krt_test
