// A model with one state and the inputs u1 and u2, described and queried,
// for the tests of the input signals; they are freed after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/model/input_signals.hpp"
#include "tests/runtime/model/model_fixture.hpp"

namespace modeltest {

class InputModelTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        describeMock(1, 0, 0, 0, 0, 2);
        ASSERT_EQ(query(), 0);
    }
    void TearDown() override {
        krt::inputSignalsFree();
        std::free(d->inputs.derivatives);
        ModelTest::TearDown();
    }
};

}  // namespace modeltest
