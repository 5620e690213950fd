// A fresh instance with captured messages, for the model-interface tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/fixed_strings.hpp"
#include "runtime/base/interrupt.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/work_storage.hpp"
#include "tests/models/mock_model.hpp"
#include "tests/models/test_models.hpp"
#include "tests/runtime/instance_fixture_common.hpp"

namespace modeltest {

using instancetest::captureMessage;
using instancetest::count;
using instancetest::Message;
using instancetest::messages;
using instancetest::printed;

// Holds one field for every out-parameter of dsuseQuery. query() resets it to these defaults
// before each call, so a field the query does not write keeps its default (-1 for time, gxd, kxd
// and ierr).
struct QueryResult {
    int info[3] = {0, 0, 0};
    int dim[20] = {0};
    double time = -1.0;
    std::int64_t x = 0, xd = 0, scale = 0;
    double runReal[8] = {0};
    int runInt[6] = {0};
    int gxd = -1, kxd = -1;
    int ierr = -1;
};

// Each test gets a new instance from instancetest::newInstance with the mock model interface
// filled in. TearDown undoes everything a test may have allocated.
class ModelTest : public ::testing::Test {
protected:
    KorvaneThreadData* d = nullptr;
    QueryResult q;

    void SetUp() override {
        d = instancetest::newInstance();
        mock::fill(&d->interface);
    }

    // The work vectors are freed only when the model reports a positive length. States,
    // derivatives and scales are released together as three vectors. The thread data pointer is
    // cleared before d is freed, so nothing keeps pointing at the freed instance.
    void TearDown() override {
        krt::diagnosticsStorageFree();
        krt::registryInitialFree();
        krt::dsuseSignalsFree();
        krt::dsuseParametersFree();
        krt::ModelInterfaceState& m = d->model;
        // The work-storage calls take all of their counts by address. Here doubles = 3 is the same
        // kind value that the double allocations in these tests pass.
        int one = 1, three = 3, doubles = 3, ints = 1;
        if (m.lengthStates > 0) {
            std::int64_t v[3] = {d->work.states, d->work.derivatives, d->work.scales};
            krt::workStorageFree(v, nullptr, &three, &doubles);
        }
        if (m.lengthF > 0) krt::workStorageFree(&m.slots.f, nullptr, &one, &doubles);
        if (m.lengthIuser > 0) krt::workStorageFree(&m.slots.iuser, nullptr, &one, &ints);
        if (m.lengthStrpar > 0) krt::workStorageFree(&m.slots.strpar, nullptr, &one, &doubles);
        korvaneSetThreadData(nullptr);
        std::free(d);
    }

    int query(int block = 1) {
        // Resetting q drops everything from the previous query, so each query's results stand
        // alone. The return value is the query's ierr.
        q = QueryResult{};
        krt::dsuseQuery(&block, q.info, q.dim, &q.time, &q.x, &q.xd, &q.scale, q.runReal, q.runInt, &q.gxd, &q.kxd,
                   &q.ierr);
        return q.ierr;
    }

    // x() and xd() resolve the work indexes of the most recent query(), so query() must run before
    // them.
    double* x() { return krt::workDoubles(d, q.x); }
    double* xd() { return krt::workDoubles(d, q.xd); }
    // f(), iuser() and dp() read the model's own slots instead of the query result and need no
    // query.
    double* f() { return krt::workDoubles(d, d->model.slots.f); }
    int* iuser() { return krt::workInts(d, d->model.slots.iuser); }
    double* dp() { return krt::workDoubles(d, d->model.slots.dp); }

    // A mock description: nx states (own), ny outputs, nw auxiliaries, nz
    // indicator elements (one declaration), np parameters, nu inputs.
    void describeMock(int nx, int ny, int nw, int nz, int np = 0, int nu = 0) {
        instancetest::describeMockScript(nx, ny, nw, nz, np, nu);
    }
};

}  // namespace modeltest
