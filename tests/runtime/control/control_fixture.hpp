// A fresh instance with captured messages, set up for one test model.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/model/model_interface.hpp"
#include "tests/models/mock_model.hpp"
#include "tests/models/test_models.hpp"
#include "tests/runtime/base/file_test_support.hpp"
#include "tests/runtime/instance_fixture_common.hpp"

namespace controltest {

using instancetest::captureMessage;
using instancetest::Message;
using instancetest::messages;

class ControlTest : public ::testing::Test {
protected:
    KorvaneThreadData* d = nullptr;
    // The run writes status and request files into the working directory.
    std::unique_ptr<krt_test::ScratchWorkingDirectory> workingDirectory_;

    void SetUp() override {
        workingDirectory_ = std::make_unique<krt_test::ScratchWorkingDirectory>();
        d = newInstance();
    }

    void TearDown() override {
        freeInstance(d);
        workingDirectory_.reset();
    }

    static KorvaneThreadData* newInstance() { return instancetest::newInstance(); }

    static void freeInstance(KorvaneThreadData* data) {
        korvaneSetThreadData(data);
        krt::integratorFreeWork();
        krt::diagnosticsStorageFree();
        krt::registryInitialFree();
        korvaneSetThreadData(nullptr);
        std::free(data);
    }

    krt::ControlState& c() { return d->simControl; }

    // Describes the model of the filled interface block; the result of modelSetup.
    int setup() {
        int block = 1, mode = -1, err = -1;
        krt::modelSetup(&block, &mode, "++++", &err, 4);
        return err;
    }

    int setup(void (*model)(InterfaceBlock*)) {
        model(&d->interface);
        return setup();
    }

    // The mock model with nx states (kind and info words as given).
    int setupMock(int nx, int nz, int kind, int analyticJacobian, int nw = 0) {
        mock::Script& s = mock::script();
        s.info[0] = kind;
        s.info[2] = analyticJacobian;
        instancetest::describeMockScript(nx, 0, nw, nz, 0, 0);
        s.raiseLevel = 4;
        mock::fill(&d->interface);
        return setup();
    }

    // Run options for a grid set-up over [t0, t1].
    void experiment(double t0, double t1, double dt, int ncom, int method) {
        krt::RunOptions& o = c().options;
        o.StartTime = t0;
        o.StopTime = t1;
        o.Increment = dt;
        o.nInterval = ncom;
        o.Algorithm = method;
        o.Tolerance = 1e-6;
    }

    int gridSetup() {
        messages().clear();
        int err = -1;
        krt::communicationGridSetup(&err);
        return err;
    }

    static std::string printed() { return instancetest::printed(); }
    static int kindOf(const std::string& part) { return instancetest::kindOf(part); }
};

}  // namespace controltest
