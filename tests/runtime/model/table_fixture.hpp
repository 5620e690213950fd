// A fresh instance for the table tests: messages captured, time events
// recorded, the table services freed at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/model/tables.hpp"
#include "tests/runtime/instance_fixture_common.hpp"

namespace tabletest {

inline std::vector<double>& timeEvents() {
    static std::vector<double> events;
    return events;
}

inline void recordTimeEvent(double t) { timeEvents().push_back(t); }

class TableTest : public ::testing::Test {
protected:
    KorvaneThreadData* d = nullptr;
    int basicI[16] = {0};

    void SetUp() override {
        d = instancetest::newInstance();
        d->interface.timeEvent = recordTimeEvent;
        d->basic.basicI = basicI;
        timeEvents().clear();
    }
    void TearDown() override {
        krt::tableServicesFree();
        korvaneSetThreadData(nullptr);
        std::free(d);
    }
    void setEventFlag(int on) { basicI[krt::kBasicIWordEventFlag] = on; }
    std::string printed() const { return instancetest::printed(); }
};

}  // namespace tabletest
