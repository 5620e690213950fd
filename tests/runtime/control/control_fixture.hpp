// A fresh instance with captured messages, set up for one test model.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/model/model_interface.hpp"
#include "tests/models/mock_model.hpp"
#include "tests/models/test_models.hpp"

namespace controltest {

struct Message {
    int kind;
    std::string text;
};

inline std::vector<Message>& messages() {
    static std::vector<Message> list;
    return list;
}

inline int captureMessage(int kind, const char* text) {
    messages().push_back(Message{kind, text ? text : ""});
    return 0;
}

class ControlTest : public ::testing::Test {
protected:
    KorvaneThreadData* d = nullptr;

    void SetUp() override { d = newInstance(); }

    void TearDown() override { freeInstance(d); }

    static KorvaneThreadData* newInstance() {
        auto* data = static_cast<KorvaneThreadData*>(std::calloc(1, sizeof(KorvaneThreadData)));
        korvaneSetThreadData(data);
        korvaneResetThreadData(0);
        data->messageCallback = captureMessage;
        messages().clear();
        mock::reset();
        return data;
    }

    static void freeInstance(KorvaneThreadData* data) {
        korvaneSetThreadData(data);
        integratorFreeWork();
        diagnosticsStorageFree();
        registryInitialFree();
        korvaneSetThreadData(nullptr);
        std::free(data);
    }

    krt::ControlState& c() { return d->simControl; }

    // Describes the model of the filled interface block; the result of modelSetup.
    int setup() {
        int block = 1, mode = -1, err = -1;
        modelSetup(&block, &mode, "++++", &err, 4);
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
        s.sig[0] = nx;
        s.sig[3] = nz > 0 ? 1 : 0;
        s.sig[4] = nw;
        s.dim[0] = nx;
        s.dim[3] = nz;
        s.dim[4] = nw;
        s.dim[8] = nx + nw + nz + 5;
        s.dim[11] = nx;
        s.iuser[0] = nx;
        s.iuser[2] = nw;
        s.iuser[3] = nz;
        s.raiseLevel = 4;
        s.declare = [nx, nw] {
            static const char* const xs[] = {"x1", "x2", "x3"};
            static const char* const ds[] = {"der(x1)", "der(x2)", "der(x3)"};
            static const char* const ws[] = {"w1", "w2"};
            for (int i = 0; i < nx; ++i) blo3sx_(xs[i], "", 2, 0);
            for (int i = 0; i < nx; ++i) blo3sd_(ds[i], "", 7, 0);
            for (int i = 0; i < nw; ++i) blo3sw_(ws[i], "", 2, 0);
        };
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
        communicationGridSetup(&err);
        return err;
    }

    static std::string printed() {
        std::string all;
        for (const Message& m : messages()) all += m.text;
        return all;
    }
    static int kindOf(const std::string& part) {
        for (const Message& m : messages())
            if (m.text.find(part) != std::string::npos) return m.kind;
        return -1;
    }
};

}  // namespace controltest
