// Instances of the model-run API for the tests: created embedded with the
// test's message collector, freed at the end of the scope.
#pragma once

#include <string>

#include "runtime/control/run_api.hpp"
#include "runtime/model/dsblock.hpp"
#include "tests/models/test_models.hpp"
#include "tests/runtime/base/message_capture.hpp"

namespace runapitest {

using Fill = void (*)(InterfaceBlock*);

struct Instance {
    explicit Instance(Fill fill, const char* resultFile = nullptr, int embedded = 1, int version = 0) {
        krt_test::capturedMessages().clear();
        InterfaceBlock block;
        fill(&block);
        if (version > 0) block.version = version;
        h = KorvaneNew2(&block, "nolog", resultFile, nullptr, nullptr, nullptr, krt_test::collectMessage, 1, nullptr,
                        embedded);
    }
    ~Instance() {
        if (h) KorvaneTerminateAndFree(h, status, nullptr, 0);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    KorvaneThreadData* h = nullptr;
    int status = 1;
};

inline std::string messagesText() {
    std::string all;
    for (const krt_test::Message& m : krt_test::capturedMessages()) all += m.text;
    return all;
}

inline int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// A run from 0 to stop with output points every increment, integrated with
// RKFIX4 at the fixed step h.
inline void fixedStepExperiment(KorvaneThreadData* h, double stop, double increment, double step) {
    InputExperiment e = KorvaneGetExperiment(h);
    e.StartTime = 0.0;
    e.StopTime = stop;
    e.Increment = increment;
    e.nInterval = 0;
    e.Algorithm = 14;
    e.MaxFixedStep = step;
    KorvaneSetExperiment(h, e);
}

// The bouncing ball that ends the run with terminate() at its first bounce.
inline DsblockFunction& ballEntry() {
    static DsblockFunction entry = nullptr;
    return entry;
}

inline void terminatingBall(int* opcode, int* level, double* time, double* x, double* xd, double* u, double* dp,
                            int* ip, int* lp, double* f, double* y, double* w, double* z, double* basicD, int* basicI,
                            void* strpar, int* result) {
    const double v = x ? x[1] : 0.0;
    ballEntry()(opcode, level, time, x, xd, u, dp, ip, lp, f, y, w, z, basicD, basicI, strpar, result);
    if (*opcode == 5 && x && v < 0.0 && x[1] > 0.0) *result = -999;
}

inline void terminatingBallModel(InterfaceBlock* block) {
    bouncingBallModel(block);
    ballEntry() = reinterpret_cast<DsblockFunction>(block->dsblock);
    block->dsblock = reinterpret_cast<KrtAnyFunction>(terminatingBall);
}

}  // namespace runapitest
