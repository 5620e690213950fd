// A fresh instance for the event services: captured messages, a basic
// integer record whose word 1 switches the event log, a model that reports
// two relations, and a scratch working directory for "eventlog.txt".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/model/crossing_monitor.hpp"
#include "runtime/model/event_log.hpp"
#include "tests/runtime/base/file_test_support.hpp"
#include "tests/runtime/instance_fixture_common.hpp"

namespace eventtest {

inline constexpr int kRelations = 2;

// The model's dimension query: the ninth value is its relation count.
inline void twoRelations(void*, void*, void*, void*, void*, void*, void*, void*, void* relations, void*, void*) {
    *static_cast<int*>(relations) = kRelations;
}

class EventServices : public ::testing::Test {
protected:
    KorvaneThreadData* d = nullptr;
    std::int32_t basicI[16] = {};
    std::filesystem::path home, dir;

    void SetUp() override {
        d = instancetest::newInstance();
        d->interface.getDimensions = reinterpret_cast<KrtAnyFunction>(twoRelations);
        setBasicStruct(nullptr, basicI);
        d->run.startTime = 0.0;
        d->run.stopTime = 20.0;
        d->model.options.solverReals[3] = 1e-6;  // the crossing tolerance option
        home = std::filesystem::current_path();
        dir = std::filesystem::path(krt_test::scratchPath("eventlog.txt")).parent_path();
        std::filesystem::remove_all(dir / "eventlog.txt");
        std::filesystem::current_path(dir);
        diagnosticsStorageInit(1);  // a run starts: fresh monitor, unopened log
    }
    void TearDown() override {
        krt::diagnosticsStorageFree();
        std::filesystem::current_path(home);
        korvaneSetThreadData(nullptr);
        std::free(d);
    }

    krt::CrossingMonitor& monitor() { return *krt::crossMonGet(); }
    std::string log() const { return krt_test::readAll((dir / "eventlog.txt").string()); }
    static std::string printed() { return instancetest::printed(); }
};

}  // namespace eventtest
