// A current instance with collected messages and the model's basic records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/base/thread_data.hpp"
#include "tests/runtime/base/message_capture.hpp"

namespace krt_test {

// Gives each test the thread data of a fresh MessageCapture, with basic arrays held in the
// fixture; after TearDown, data_ points into a destroyed capture.
class InstanceFixture : public testing::Test {
protected:
    void SetUp() override {
        capture_ = std::make_unique<MessageCapture>();
        data_ = &capture_->data();
        basicD_[2] = 1e37;
        // The arrays are fixture members, so these pointers stay valid until the fixture is
        // destroyed.
        data_->basic.basicD = basicD_;
        data_->basic.basicI = basicI_;
    }
    void TearDown() override { capture_.reset(); }

    std::unique_ptr<MessageCapture> capture_;
    KorvaneThreadData* data_ = nullptr;
    double basicD_[8] = {};
    std::int32_t basicI_[16] = {};
};

}  // namespace krt_test
