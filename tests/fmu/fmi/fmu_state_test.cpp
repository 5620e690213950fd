// FMU states of the oscillator: get, set and free reproduce runs bit for bit
// in both interfaces, states outlive the instance that made them, and state
// images round-trip and refuse damaged input without touching anything.
#include <cstddef>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fmu/fmi/fmi_states.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "tests/fmu/fmi/cosim_fixture.hpp"
#include "tests/fmu/support/tpl_test_support.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// What a run leaves in an instance, compared bit for bit.
struct Snapshot {
    // Compared by the defaulted operator==, which uses exact double equality on every element and
    // the same lengths for each vector, so any drift in the last bit fails the test.
    std::vector<double> x, xd, y, z;
    double time = 0;
    int fmiState = 0;
    bool operator==(const Snapshot&) const = default;
};

// gtest calls this to print a Snapshot in a failed expectation; the switch to hexfloat comes after
// time and state, so those print in decimal while the arrays show every bit and two runs that
// differ only in the last bit look different.
void PrintTo(const Snapshot& s, std::ostream* out) {
    *out << "time " << s.time << " state " << s.fmiState << std::hexfloat;
    for (const auto* v : {&s.x, &s.xd, &s.y, &s.z}) {
        *out << " [";
        for (double d : *v) *out << ' ' << d;
        *out << " ]";
    }
}

// Copies nx states and nx derivatives, ny outputs and nz values, so the snapshot stays valid after
// the instance changes or is released.
Snapshot snapshot(const FmuInstance* i) {
    auto values = [](const double* a, std::int64_t n) { return std::vector<double>(a, a + n); };
    return Snapshot{values(i->x, i->nx), values(i->xd, i->nx), values(i->y, i->ny), values(i->z, i->nz), i->time,
                    i->fmiState};
}

// The model data record apart from what binds it to its owner.
bool sameModelData(const ModelInstanceData* a, const ModelInstanceData* b) {
    // The compared range is the bytes laid out from runState up to, but not including,
    // derivativeWorkspace, so the result depends on the field order declared in ModelInstanceData;
    // padding inside that range is compared too.
    const std::size_t from = offsetof(ModelInstanceData, runState);
    const std::size_t to = offsetof(ModelInstanceData, derivativeWorkspace);
    return std::memcmp(reinterpret_cast<const char*>(a) + from, reinterpret_cast<const char*>(b) + from, to - from) ==
           0;
}

// The model data record is bound to the instance (or state) that holds it.
void expectBoundTo(const FmuInstance* owner, const char* what) {
    // A state or instance that received a copied record must have these pointers aimed at its own
    // members; a plain byte copy would leave them pointing into the record's former holder.
    const ModelInstanceData* d = owner->modelData;
    EXPECT_EQ(d->timeEvents, owner->timeEvents) << what;
    EXPECT_EQ(d->flags, owner->flags) << what;
    EXPECT_EQ(d->resourcesLocation, owner->resourcesLocation) << what;
    // Each slot pointer must point to the slot of the same index in this very record.
    for (int k = 0; k < altivex::kStringSlots; ++k)
        if (d->strings.slotPointers[k] != d->strings.slots[k]) {
            ADD_FAILURE() << what << ": string slot " << k << " points elsewhere";
            // Stops at the first mismatch so a wrong copy reports once, not once per string slot.
            break;
        }
}

// Adds state bookkeeping to the co-simulation fixture: handles from stateOf are freed in TearDown,
// and the helpers below drive a model-exchange host and serialise states.
class FmuStateTest : public cosimtest::CosimTest {
protected:
    // Frees each registered state through the instance it was registered with before the base
    // fixture tears down; a handle the test already freed is null by then, and freeing a null
    // handle returns fmi2OK, as the contract test shows.
    void TearDown() override {
        for (auto& [instance, state] : states_) fmi2FreeFMUstate(instance, &state);
        CosimTest::TearDown();
    }
    // A state freed at the end of the test through instance (unless the test does).
    fmi2FMUstate& stateOf(FmuInstance* instance) {
        // The returned reference is the handle that fmi2GetFMUstate writes into; a deque keeps
        // earlier references valid when later states are added, which a vector's reallocation
        // would not.
        states_.push_back({instance, nullptr});
        return states_.back().second;
    }

    // Explicit Euler steps of h, as a model-exchange host integrates.
    static void eulerSteps(FmuInstance* i, int n, double h) {
        // Each step reads the states and derivatives afresh, then sets time before states; for
        // example, 5 steps of 0.01 from 0 leave time at 0.05, which the first test checks.
        std::vector<double> x(static_cast<std::size_t>(i->nx)), dx(x.size());
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(fmi2GetContinuousStates(i, x.data(), x.size()), fmi2OK);
            ASSERT_EQ(fmi2GetDerivatives(i, dx.data(), dx.size()), fmi2OK);
            for (std::size_t j = 0; j < x.size(); ++j) x[j] += h * dx[j];
            // Time is accumulated step by step from i->time, so it carries rounding; the tests
            // compare it with EXPECT_DOUBLE_EQ.
            ASSERT_EQ(fmi2SetTime(i, i->time + h), fmi2OK);
            ASSERT_EQ(fmi2SetContinuousStates(i, x.data(), x.size()), fmi2OK);
            fmi2Boolean enter = 0, stop = 0;
            // noSetFMUStatePriorToCurrentPoint is passed as true on every step.
            ASSERT_EQ(fmi2CompletedIntegratorStep(i, fmi2True, &enter, &stop), fmi2OK);
        }
    }
    // Asks for the size first and serialises into a buffer of exactly that size; EXPECT rather
    // than ASSERT keeps the test running and returns whatever bytes were written.
    static Bytes serialize(FmuInstance* i, fmi2FMUstate s) {
        std::size_t size = 0;
        EXPECT_EQ(fmi2SerializedFMUstateSize(i, s, &size), fmi2OK);
        Bytes image(size);
        EXPECT_EQ(fmi2SerializeFMUstate(i, s, reinterpret_cast<fmi2Byte*>(image.data()), size), fmi2OK);
        return image;
    }

    std::deque<std::pair<FmuInstance*, fmi2FMUstate>> states_;  // keeps the handles in place
};

// A state taken after 5 steps and set back must reproduce the next 20 steps exactly, both the
// visible values and the model data record.
TEST_F(FmuStateTest, ModelExchangeRunsRepeatBitForBit) {
    FmuInstance* i = startModelExchange();
    eulerSteps(i, 5, 0.01);
    fmi2FMUstate& s = stateOf(i);
    ASSERT_EQ(fmi2GetFMUstate(i, &s), fmi2OK);
    // A copy of the record as it stood when the state was taken, to check that set restores it.
    const auto atGet = std::make_unique<ModelInstanceData>(*i->modelData);
    eulerSteps(i, 20, 0.01);
    const Snapshot first = snapshot(i);
    const auto afterFirst = std::make_unique<ModelInstanceData>(*i->modelData);

    ASSERT_EQ(fmi2SetFMUstate(i, s), fmi2OK);
    EXPECT_TRUE(sameModelData(i->modelData, atGet.get()));
    EXPECT_DOUBLE_EQ(i->time, 0.05);
    eulerSteps(i, 20, 0.01);
    EXPECT_EQ(snapshot(i), first);
    EXPECT_TRUE(sameModelData(i->modelData, afterFirst.get()));
    expectBoundTo(i, "instance after set");
    // The Snapshot does not cover the solver, so its absence is checked on its own.
    EXPECT_EQ(i->solver, nullptr);  // model exchange never has a solver
}

// In co-simulation the state carries a solver copy, and each set must restart integration from the
// restored point so that two runs from it agree exactly.
TEST_F(FmuStateTest, CoSimulationRestartsCvodeAtTheRestoredPoint) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(stepTo(i, 0.2, 0.05), fmi2OK);
    fmi2FMUstate& s = stateOf(i);
    ASSERT_EQ(fmi2GetFMUstate(i, &s), fmi2OK);
    // A co-simulation state holds its own solver, unlike a model-exchange one.
    ASSERT_NE(static_cast<FmuInstance*>(s)->solver, nullptr);
    // Two runs from the state are alike bit for bit (CVODE starts afresh at
    // the restored point each time) and near the analytic solution.
    std::vector<Snapshot> runs;
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(fmi2SetFMUstate(i, s), fmi2OK);
        EXPECT_EQ(i->time, 0.2);
        ASSERT_EQ(stepTo(i, 0.6, 0.05), fmi2OK);
        runs.push_back(snapshot(i));
    }
    EXPECT_EQ(runs[0], runs[1]);
    // A check against the expected value cos(1.2) at t = 0.6 with a tolerance of 1e-6, so both
    // runs are close to it as well as identical.
    EXPECT_NEAR(i->x[0], std::cos(1.2), 1e-6);
}

// A state taken before any step must repeat the very first run, so the start of integration is
// restored as well.
TEST_F(FmuStateTest, AStateTakenAtTheStartRepeatsTheFirstRun) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    fmi2FMUstate& s = stateOf(i);
    ASSERT_EQ(fmi2GetFMUstate(i, &s), fmi2OK);
    ASSERT_EQ(stepTo(i, 0.3, 0.1), fmi2OK);
    const Snapshot first = snapshot(i);
    ASSERT_EQ(fmi2SetFMUstate(i, s), fmi2OK);
    ASSERT_EQ(stepTo(i, 0.3, 0.1), fmi2OK);
    EXPECT_EQ(snapshot(i), first);
}

TEST_F(FmuStateTest, AStateOutlivesTheInstanceThatMadeIt) {
    // The same steps run for both interfaces; advance steps 0.2 in co-simulation, or takes 10
    // Euler steps of 0.01 in model exchange.
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        SCOPED_TRACE(type);
        FmuInstance* first = type == fmi2CoSimulation ? start(1e-8) : startModelExchange();
        FmuInstance* second = type == fmi2CoSimulation ? start(1e-8) : startModelExchange();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        auto advance = [&](FmuInstance* i) {
            if (type == fmi2CoSimulation)
                ASSERT_EQ(stepTo(i, i->time + 0.2, 0.05), fmi2OK);
            else
                eulerSteps(i, 10, 0.01);
        };
        advance(first);
        fmi2FMUstate s = nullptr;
        ASSERT_EQ(fmi2GetFMUstate(first, &s), fmi2OK);
        // Setting the state back into its maker just after getting it must not change what the
        // next advance produces.
        ASSERT_EQ(fmi2SetFMUstate(first, s), fmi2OK);
        advance(first);
        const Snapshot expected = snapshot(first);
        // After the maker is released, the state must still be bound to its own record, and
        // setting it must bind the record to the second instance.
        release(first);  // the state keeps nothing of it

        expectBoundTo(static_cast<FmuInstance*>(s), "state");
        ASSERT_EQ(fmi2SetFMUstate(second, s), fmi2OK);
        expectBoundTo(second, "second instance");
        advance(second);
        EXPECT_EQ(snapshot(second), expected);
        EXPECT_EQ(fmi2FreeFMUstate(second, &s), fmi2OK);
        // Freeing clears the host's handle.
        EXPECT_EQ(s, nullptr);
        release(second);
    }
}

// A state is freed whole through any instance of the FMU, whichever kind
// made it and whether or not its maker is still there: the solver copy of a
// co-simulation state included.
TEST_F(FmuStateTest, AStateIsFreedWholeThroughAnyInstance) {
    // maker and freer give the interface that takes and frees the state; makerGone releases the
    // maker before the free.
    struct Case {
        fmi2Type maker, freer;
        bool makerGone;
    };
    const Case cases[] = {{fmi2CoSimulation, fmi2ModelExchange, false},
                          {fmi2CoSimulation, fmi2ModelExchange, true},
                          {fmi2ModelExchange, fmi2CoSimulation, false},
                          {fmi2CoSimulation, fmi2CoSimulation, true}};
    for (const Case& c : cases) {
        auto kind = [](fmi2Type t) { return t == fmi2CoSimulation ? "co-simulation" : "model exchange"; };
        SCOPED_TRACE(testing::Message() << "made by " << kind(c.maker) << ", freed by " << kind(c.freer)
                                        << (c.makerGone ? ", maker gone" : ""));
        // Outstanding blocks are counted before anything is made, so the final check covers both
        // instances and the state, including any solver copy.
        const long before = fmitest::CountingAllocator::outstanding();
        FmuInstance* maker = c.maker == fmi2CoSimulation ? start(1e-8) : startModelExchange();
        FmuInstance* freer = c.freer == fmi2CoSimulation ? start(1e-8) : startModelExchange();
        ASSERT_NE(maker, nullptr);
        ASSERT_NE(freer, nullptr);
        // Cleared so no model call is recorded once an instance has gone.
        oscillatorTestHook = nullptr;  // no recording of model calls: an instance goes before the next
        if (c.maker == fmi2CoSimulation) {
            ASSERT_EQ(stepTo(maker, 0.2, 0.05), fmi2OK);
        }
        fmi2FMUstate s = nullptr;
        ASSERT_EQ(fmi2GetFMUstate(maker, &s), fmi2OK);
        // Only a co-simulation maker gives the state a solver copy.
        EXPECT_EQ(static_cast<FmuInstance*>(s)->solver != nullptr, c.maker == fmi2CoSimulation);
        if (c.makerGone) release(maker);
        // Cleared so the only message counted is the free's own log line.
        logger_.clear();
        EXPECT_EQ(fmi2FreeFMUstate(freer, &s), fmi2OK);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(messages(), std::vector<std::string>{"fmi2FreeFMUstate"});
        if (!c.makerGone) release(maker);
        release(freer);
        // Back to the starting count: the free released everything the state held.
        EXPECT_EQ(fmitest::CountingAllocator::outstanding(), before);
    }
}

// A state refilled through an instance without a solver holds what that
// instance has: the solver copy of its earlier co-simulation fill goes, so a
// later set into a co-simulation instance cannot restore it.
TEST_F(FmuStateTest, ARefillWithoutSolverDropsTheOldSolverCopy) {
    // Checks that a second get into the same handle, through a model-exchange instance, releases
    // the solver copy from the first get.
    const long before = fmitest::CountingAllocator::outstanding();
    FmuInstance* cs = start(1e-8);
    FmuInstance* me = startModelExchange();
    ASSERT_NE(cs, nullptr);
    ASSERT_NE(me, nullptr);
    oscillatorTestHook = nullptr;
    ASSERT_EQ(stepTo(cs, 0.2, 0.05), fmi2OK);
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(fmi2GetFMUstate(cs, &s), fmi2OK);
    ASSERT_NE(static_cast<FmuInstance*>(s)->solver, nullptr);
    const long withCopy = fmitest::CountingAllocator::outstanding();
    // s is not null here, so the get refills the existing state in place.
    ASSERT_EQ(fmi2GetFMUstate(me, &s), fmi2OK);
    EXPECT_EQ(static_cast<FmuInstance*>(s)->solver, nullptr);
    // Fewer blocks outstanding than with the copy shows the solver copy was released, not merely
    // unlinked.
    EXPECT_LT(fmitest::CountingAllocator::outstanding(), withCopy);
    EXPECT_EQ(fmi2FreeFMUstate(me, &s), fmi2OK);
    release(cs);
    release(me);
    EXPECT_EQ(fmitest::CountingAllocator::outstanding(), before);
}

// Covers refill in place, what set restores, logging of the calls, freeing nothing, and setting a
// null state.
TEST_F(FmuStateTest, GetSetAndFreeKeepTheirContract) {
    FmuInstance* i = startModelExchange();
    fmi2FMUstate& s = stateOf(i);
    const long before = fmitest::CountingAllocator::outstanding();
    ASSERT_EQ(fmi2GetFMUstate(i, &s), fmi2OK);
    // The number of blocks one state holds, used to check that a refill allocates nothing more.
    const long perState = fmitest::CountingAllocator::outstanding() - before;
    fmi2FMUstate kept = s;
    eulerSteps(i, 3, 0.01);
    // A get into a non-null handle keeps the same address and the same block count.
    ASSERT_EQ(fmi2GetFMUstate(i, &s), fmi2OK);  // overwritten in place
    EXPECT_EQ(s, kept);
    EXPECT_EQ(fmitest::CountingAllocator::outstanding() - before, perState);
    // 3 Euler steps of 0.01 from 0 give 0.03.
    EXPECT_DOUBLE_EQ(static_cast<FmuInstance*>(s)->time, 0.03);

    // Set restores the logging switch and the state-machine value.
    ASSERT_EQ(fmi2SetDebugLogging(i, fmi2False, 0, nullptr), fmi2OK);
    // After logging is turned off and the instance terminated, set must bring back the logging
    // switch and the continuous-time mode held in the state.
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    ASSERT_EQ(fmi2SetFMUstate(i, s), fmi2OK);
    EXPECT_EQ(i->loggingOn, 1);
    EXPECT_EQ(i->fmiState, kFmiContinuousTimeMode);

    // With logging on each call logs its name once; free with nothing to free logs nothing.
    logger_.clear();
    // Freeing a null handle and a null pointer to a handle both return fmi2OK and log nothing.
    fmi2FMUstate none = nullptr;
    EXPECT_EQ(fmi2FreeFMUstate(i, &none), fmi2OK);
    EXPECT_EQ(fmi2FreeFMUstate(i, nullptr), fmi2OK);
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(fmi2SetFMUstate(i, s), fmi2OK);
    ASSERT_EQ(fmi2FreeFMUstate(i, &s), fmi2OK);
    EXPECT_EQ(s, nullptr);
    // The logging flag restored by set is on, so both calls log their names.
    EXPECT_EQ(messages(), (std::vector<std::string>{"fmi2SetFMUstate", "fmi2FreeFMUstate"}));
    EXPECT_EQ(fmitest::CountingAllocator::outstanding(), before);
    // A null state is refused with a warning, not an error.
    EXPECT_EQ(fmi2SetFMUstate(i, nullptr), fmi2Warning);
    EXPECT_EQ(lastProblem(), "fmi2SetFMUstate: FMUstate == NULL");
}

// Once internal result generation is on, all five state calls are refused with a warning and leave
// their outputs untouched.
TEST_F(FmuStateTest, InternalResultGenerationRefusesStates) {
    FmuInstance* i = startModelExchange();
    fmi2FMUstate& s = stateOf(i);
    ASSERT_EQ(fmi2GetFMUstate(i, &s), fmi2OK);
    const Bytes image = serialize(i, s);
    // Set by hand after the state was taken, so the state and its image exist before the refusal
    // starts.
    i->internalResults = 1;
    Bytes buffer(image.size());
    std::size_t size = 7;
    fmi2FMUstate other = nullptr;
    const std::vector<std::pair<std::string, std::function<fmi2Status()>>> calls = {
        {"fmi2GetFMUstate", [&] { return fmi2GetFMUstate(i, &other); }},
        {"fmi2SetFMUstate", [&] { return fmi2SetFMUstate(i, s); }},
        {"fmi2SerializedFMUstateSize", [&] { return fmi2SerializedFMUstateSize(i, s, &size); }},
        {"fmi2SerializeFMUstate",
         [&] { return fmi2SerializeFMUstate(i, s, reinterpret_cast<fmi2Byte*>(buffer.data()), buffer.size()); }},
        {"fmi2SerializeFMUstate",
         [&] {
             // The deserialise call reports under the name fmi2SerializeFMUstate, as the other
             // deserialise messages in this file do too, so its entry is listed under that name.
             return fmi2DeSerializeFMUstate(i, reinterpret_cast<const fmi2Byte*>(image.data()), image.size(),
                                            &other);
         }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), fmi2Warning) << name;
        EXPECT_EQ(lastProblem(), name + " failed, FMU uses internal result generation; this is not possible to "
                                        "combine with " + name);
    }
    // size kept its marker 7 and other stayed null: nothing was written on refusal.
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(other, nullptr);
    i->internalResults = 0;
}

// Makes the 1st, 5th and 14th allocation of a get fail; each attempt must return fmi2Error, leave
// the handle null and free what it had already allocated.
TEST_F(FmuStateTest, RunningOutOfMemoryLeavesNoPartialState) {
    FmuInstance* i = startModelExchange();
    const long before = fmitest::CountingAllocator::outstanding();
    for (long failing : {1L, 5L, 14L}) {
        fmi2FMUstate s = nullptr;
        logger_.clear();
        // failAfter(0) right after the call turns failing off again, so the checks that follow
        // allocate normally.
        fmitest::CountingAllocator::failAfter(failing);
        EXPECT_EQ(fmi2GetFMUstate(i, &s), fmi2Error) << failing;
        fmitest::CountingAllocator::failAfter(0);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(lastProblem(), "memory allocation failed") << failing;
        EXPECT_EQ(fmitest::CountingAllocator::outstanding(), before) << failing;
    }
    // Memory of the image code running out unwinds to an error status.
    FmuInstance* j = startModelExchange();
    fmi2FMUstate& s = stateOf(j);
    ASSERT_EQ(fmi2GetFMUstate(j, &s), fmi2OK);
    const Bytes image = serialize(j, s);
    // With no allocations left for the image code, deserialising must fail with an error status
    // instead of returning a partly built state.
    tpltest::HookGuard hooks;
    tpltest::g_allocationsLeft = 0;
    fmi2FMUstate copy = nullptr;
    const long beforeCopy = fmitest::CountingAllocator::outstanding();
    EXPECT_EQ(fmi2DeSerializeFMUstate(j, reinterpret_cast<const fmi2Byte*>(image.data()), image.size(), &copy),
              fmi2Error);
    EXPECT_EQ(lastProblem(), "fmi2SerializeFMUstate: out of memory");
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(fmitest::CountingAllocator::outstanding(), beforeCopy);
}

// ---------------------------------------------------------------------------
// Serialisation

// Offsets in an oscillator state image.
struct ImageLayout {
    // header covers the 8-byte preamble, the format string with its terminating NUL (sizeof of the
    // format) and eleven 4-byte fixed lengths; items begins right after it.
    std::size_t header, items, time, ints, flagRecord, block;
    explicit ImageLayout(const FmuInstance* i) {
        header = 8 + sizeof kFmuStateFormat + 4 * 11;
        items = header;
        // Each array takes 8 bytes per element plus 8 more, so an array of 3 values takes 32
        // bytes; each string takes 4 bytes plus its characters.
        std::size_t at = header + 4 + 8 + 4;
        for (std::int64_t n : {i->nx, i->nx, i->np, i->nu, i->ny, i->nw, i->nz, i->nx, i->nSpare1, i->nSpare2})
            at += 8 * static_cast<std::size_t>(n + 1);
        for (std::int64_t k = 0; k < i->nString; ++k) at += 4 + std::strlen(i->stringParameters[k]);
        at += 4;  // the null entry after the strings
        time = at;
        ints = time + 8;
        // The time-event record ends where the flag record begins, which the damage test uses to
        // find nextTimeEvent.
        flagRecord = ints + 44 + 8 + 8 + 4 + 40;
        block = flagRecord + 44;
    }
    // The image ends with a 4-byte length word followed by the whole model data record.
    std::size_t length() const { return block + 4 + sizeof(ModelInstanceData); }
};

// A state's image, loaded into another instance, must run exactly like the original state in both
// interfaces.
TEST_F(FmuStateTest, SerialisedStatesRunLikeTheirOriginals) {
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        SCOPED_TRACE(type);
        FmuInstance* i = type == fmi2CoSimulation ? start(1e-8) : startModelExchange();
        FmuInstance* other = type == fmi2CoSimulation ? start(1e-8) : startModelExchange();
        auto advance = [&](FmuInstance* c) {
            if (type == fmi2CoSimulation)
                ASSERT_EQ(stepTo(c, c->time + 0.2, 0.05), fmi2OK);
            else
                eulerSteps(c, 10, 0.01);
        };
        advance(i);
        fmi2FMUstate& s = stateOf(i);
        ASSERT_EQ(fmi2GetFMUstate(i, &s), fmi2OK);
        const Bytes image = serialize(i, s);
        // The layout computed above must give the image's full length, and the word at offset 4
        // must hold that same length.
        EXPECT_EQ(image.size(), ImageLayout(i).length());
        EXPECT_EQ(tpltest::word(image, 4), image.size());
        EXPECT_EQ(image[3], altivex::kTplImageCountsNul);

        ASSERT_EQ(fmi2SetFMUstate(i, s), fmi2OK);
        advance(i);
        const Snapshot expected = snapshot(i);

        fmi2FMUstate& copy = stateOf(other);
        ASSERT_EQ(fmi2DeSerializeFMUstate(other, reinterpret_cast<const fmi2Byte*>(image.data()), image.size(),
                                          &copy),
                  fmi2OK);
        EXPECT_EQ(static_cast<FmuInstance*>(copy)->solver, nullptr);  // images carry no solver
        expectBoundTo(static_cast<FmuInstance*>(copy), "deserialised state");
        // Serialised again, the image is the same to the byte.
        EXPECT_TRUE(serialize(other, copy) == image);
        ASSERT_EQ(fmi2SetFMUstate(other, copy), fmi2OK);
        expectBoundTo(other, "instance after a deserialised state");
        // String parameters are carried through the image as text, not as pointers.
        EXPECT_STREQ(other->stringParameters[0], i->stringParameters[0]);
        advance(other);
        EXPECT_EQ(snapshot(other), expected);
    }
}

// An image holds no address of the process: the model data record's
// pointers are written as 0, so two states of one moment, taken in two
// instances, have the same image. Images with addresses in them (as earlier
// builds wrote) still load: restores repoint the record.
TEST_F(FmuStateTest, ImagesOfOneMomentAreByteIdentical) {
    // Two instances stepped identically to 0.2 must give the same bytes, which holds only if no
    // address is written into the image.
    FmuInstance* i = start(1e-8);
    FmuInstance* j = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(stepTo(i, 0.2, 0.05), fmi2OK);
    ASSERT_EQ(stepTo(j, 0.2, 0.05), fmi2OK);
    fmi2FMUstate& a = stateOf(i);
    fmi2FMUstate& b = stateOf(j);
    ASSERT_EQ(fmi2GetFMUstate(i, &a), fmi2OK);
    ASSERT_EQ(fmi2GetFMUstate(j, &b), fmi2OK);
    const Bytes image = serialize(i, a);
    EXPECT_TRUE(serialize(j, b) == image);

    // The model data record starts after the block's 4-byte length word.
    const std::size_t record = ImageLayout(i).block + 4;
    auto pointerAt = [&](const Bytes& bytes, std::size_t offset) {
        std::uint64_t p;
        std::memcpy(&p, bytes.data() + record + offset, 8);
        return p;
    };
    std::vector<std::size_t> pointers = {offsetof(ModelInstanceData, timeEvents),
                                         offsetof(ModelInstanceData, flags)};
    for (std::size_t k = 0; k < altivex::kStringSlots; ++k)
        pointers.push_back(offsetof(ModelInstanceData, strings.slotPointers) + 8 * k);
    for (std::size_t offset : pointers) EXPECT_EQ(pointerAt(image, offset), 0u) << offset;

    Bytes older = image;
    for (std::size_t offset : pointers) {
        // A different made-up address at each offset, so no repointing can succeed by accident.
        const std::uint64_t address = 0x7f0012345678 + offset;
        std::memcpy(older.data() + record + offset, &address, 8);
    }
    fmi2FMUstate& copy = stateOf(j);
    ASSERT_EQ(fmi2DeSerializeFMUstate(j, reinterpret_cast<const fmi2Byte*>(older.data()), older.size(), &copy),
              fmi2OK);
    expectBoundTo(static_cast<FmuInstance*>(copy), "state read from an image with addresses");
    // Serialising the loaded state writes zeros again, so its image matches the one without
    // addresses.
    EXPECT_TRUE(serialize(j, copy) == image);
    ASSERT_EQ(fmi2SetFMUstate(j, copy), fmi2OK);
    expectBoundTo(j, "instance after that state");
    ASSERT_EQ(fmi2SetFMUstate(i, a), fmi2OK);
    ASSERT_EQ(stepTo(i, 0.4, 0.05), fmi2OK);
    ASSERT_EQ(stepTo(j, 0.4, 0.05), fmi2OK);
    // The state that came from the image with addresses must run exactly like the original state.
    EXPECT_EQ(snapshot(j), snapshot(i));
}

// A buffer one byte short fails with a warning, and the image code's report names the exact size
// needed.
TEST_F(FmuStateTest, BuffersOfTheWrongSizeAreRefused) {
    FmuInstance* i = startModelExchange();
    fmi2FMUstate& s = stateOf(i);
    ASSERT_EQ(fmi2GetFMUstate(i, &s), fmi2OK);
    const Bytes image = serialize(i, s);
    tpltest::HookGuard hooks;
    Bytes small(image.size() - 1);
    EXPECT_EQ(fmi2SerializeFMUstate(i, s, reinterpret_cast<fmi2Byte*>(small.data()), small.size()), fmi2Warning);
    EXPECT_EQ(lastProblem(), "fmi2SerializeFMUstate: tpl_dump failed");
    EXPECT_EQ(tpltest::g_reports, "tpl_dump: buffer too small, need " + std::to_string(image.size()) + " bytes\n");
    // The four calls run while the list is built, before the loop, so their messages are searched
    // in the whole log rather than taken from lastProblem.
    for (auto [call, text] : std::vector<std::pair<fmi2Status, std::string>>{
             {fmi2SerializeFMUstate(i, nullptr, reinterpret_cast<fmi2Byte*>(small.data()), 1),
              "fmi2SerializeFMUstate: FMUstate == NULL"},
             {fmi2SerializeFMUstate(i, s, nullptr, 1), "fmi2SerializeFMUstate: serializedState == NULL"},
             {fmi2SerializedFMUstateSize(i, s, nullptr), "fmi2SerializedFMUstateSize: size == NULL"},
             {fmi2DeSerializeFMUstate(i, nullptr, 1, &s), "fmi2SerializeFMUstate: serializedState == NULL"},
         }) {
        EXPECT_EQ(call, fmi2Warning) << text;
        EXPECT_NE(std::find(messages().begin(), messages().end(), text), messages().end()) << text;
    }
}

// A damaged image is refused with the check that finds it; the instance and
// the host's handle stay as they were and nothing stays allocated.
TEST_F(FmuStateTest, DamagedImagesAreRefusedAndChangeNothing) {
    // Each damaged image is built from good, taken after 4 Euler steps, and checked in two ways:
    // directly against the image code's validator, and through fmi2DeSerializeFMUstate.
    FmuInstance* i = startModelExchange();
    eulerSteps(i, 4, 0.01);
    fmi2FMUstate& s = stateOf(i);
    ASSERT_EQ(fmi2GetFMUstate(i, &s), fmi2OK);
    const Bytes good = serialize(i, s);
    const ImageLayout at(i);
    // Returns a maker rather than bytes, so each case copies good only when it runs and the cases
    // cannot affect one another.
    auto damaged = [&good](std::function<void(Bytes&)> change) {
        return [&good, change] {
            Bytes b = good;
            change(b);
            return b;
        };
    };
    // Values are written in the machine's own byte order, the same order the image was written in.
    auto setInt = [](Bytes& b, std::size_t offset, std::int32_t v) { std::memcpy(b.data() + offset, &v, 4); };
    auto setReal = [](Bytes& b, std::size_t offset, double v) { std::memcpy(b.data() + offset, &v, 8); };
    const std::size_t record = at.block + 4;
    const std::size_t stepMemoryCount = record + offsetof(ModelInstanceData, stepMemoryCount);
    const std::size_t timeEvents = at.flagRecord - sizeof(TimeEventRecord);
    const std::size_t inlineWord = at.flagRecord + offsetof(ModelFlagRecord, inlineIntegration);
    // A field of the model data record set to v.
    auto modelInt = [&](std::size_t offset, std::int32_t v) {
        return damaged([&setInt, offset, v, record](Bytes& b) { setInt(b, record + offset, v); });
    };
    auto modelReal = [&](std::size_t offset, double v) {
        return damaged([&setReal, offset, v, record](Bytes& b) { setReal(b, record + offset, v); });
    };
    const double nan = std::nan("");

    // An image with a model data block one word short, valid as an image.
    Bytes shortBlock;
    {
        // Builds a well-formed image whose model data block is one 4-byte word short, by packing a
        // mapping whose block view points at a record shorter than sizeof(ModelInstanceData).
        std::vector<unsigned char> record(sizeof(ModelInstanceData) - 4);
        altivex::TplBinaryItem view{};
        auto* state = static_cast<FmuInstance*>(s);
        altivex::TplMapNode* map = createTplMap(state, &view, state->stringParameters);
        view = {record.data(), static_cast<std::uint32_t>(record.size())};
        ASSERT_EQ(altivex::tpl_pack(map, 0), 0);
        void* block = nullptr;
        std::size_t length = 0;
        ASSERT_EQ(altivex::tpl_dump(map, altivex::kTplMemory, &block, &length), 0);
        shortBlock.assign(static_cast<unsigned char*>(block), static_cast<unsigned char*>(block) + length);
        // tpl_dump allocated the memory image, and the bytes have already been copied out.
        std::free(block);
        altivex::tplReleaseMap(map);
    }

    struct Case {
        const char* what;
        std::function<Bytes()> image;
        int check;            // of the image code
        const char* message;  // of the FMI function
    };
    const char* loadFailed = "fmi2SerializeFMUstate: tpl_load failed";
    // The first nine cases break the image's structure and fail validation, reported as tpl_load
    // failed; the rest pass validation and are refused by the FMI-side checks on byte order, block
    // size and values that would steer later calls.
    const Case cases[] = {
        {"truncated", damaged([](Bytes& b) { b.pop_back(); }), altivex::kTplImageBadTotalLength, loadFailed},
        {"one byte too long", damaged([](Bytes& b) { b.push_back(0); }), altivex::kTplImageBadTotalLength,
         loadFailed},
        {"only a preamble", damaged([](Bytes& b) { b.resize(8); }), altivex::kTplImageTooShort, loadFailed},
        {"bad magic", damaged([](Bytes& b) { b[0] = 'T'; }), altivex::kTplImageBadMagic, loadFailed},
        {"unknown version bits", damaged([](Bytes& b) { b[3] |= 0x80; }), altivex::kTplImageBadFlags, loadFailed},
        {"format changed", damaged([](Bytes& b) { b[8] = 'u'; }), altivex::kTplImageFormatMismatch, loadFailed},
        {"bad format character", damaged([](Bytes& b) { b[9] = 'q'; }), altivex::kTplImageBadFormatCharacter,
         loadFailed},
        {"other dimensions",
         damaged([&](Bytes& b) { setInt(b, at.header - 44, static_cast<std::int32_t>(i->nx + 2)); }),
         altivex::kTplImageFixedLengthMismatch, loadFailed},
        {"block length past the end", damaged([&](Bytes& b) { setInt(b, at.block, 0x7fffff00); }),
         altivex::kTplImageDataOverrun, loadFailed},
        {"other byte order", [&] { return tpltest::byteSwapped(good); }, altivex::kTplImageValid,
         "fmi2SerializeFMUstate: the state image was written on a machine of the other byte order"},
        {"model data block of another size", [&] { return shortBlock; }, altivex::kTplImageValid, ""},
        {"unknown state-machine value", damaged([&](Bytes& b) { setInt(b, at.ints + 4, 2); }),
         altivex::kTplImageValid, "fmi2SerializeFMUstate: invalid FMI state in the state image"},
        {"flag neither 0 nor 1", damaged([&](Bytes& b) { setInt(b, at.ints + 16, 7); }), altivex::kTplImageValid,
         "fmi2SerializeFMUstate: invalid inputsChanged in the state image"},
        {"inline word neither 0 nor 1", damaged([&](Bytes& b) { setInt(b, at.flagRecord + 20, -1); }),
         altivex::kTplImageValid, "fmi2SerializeFMUstate: invalid inlineIntegration in the state image"},
        {"step memory count past its array", damaged([&](Bytes& b) { setInt(b, stepMemoryCount, 1000); }),
         altivex::kTplImageValid, "fmi2SerializeFMUstate: invalid stepMemoryCount in the state image"},
        // Values that steer the next call: each would send it astray or
        // round a loop for ever.
        {"inline integration with its step 0", damaged([&](Bytes& b) { setInt(b, inlineWord, 1); }),
         altivex::kTplImageValid, "fmi2SerializeFMUstate: invalid inlineStepSize in the state image"},
        {"time not a number", damaged([&](Bytes& b) { setReal(b, at.time, nan); }), altivex::kTplImageValid,
         "fmi2SerializeFMUstate: invalid time in the state image"},
        {"next time event not a number",
         damaged([&](Bytes& b) { setReal(b, timeEvents + offsetof(TimeEventRecord, nextTimeEvent), nan); }),
         altivex::kTplImageValid, "fmi2SerializeFMUstate: invalid nextTimeEvent in the state image"},
        {"level past the terminal section", damaged([&](Bytes& b) { setInt(b, at.ints, 99); }),
         altivex::kTplImageValid, "fmi2SerializeFMUstate: invalid levelReached in the state image"},
        {"run state 99", modelInt(offsetof(ModelInstanceData, runState), 99), altivex::kTplImageValid,
         "fmi2SerializeFMUstate: invalid runState in the state image"},
        {"event flag 2", modelInt(offsetof(ModelInstanceData, eventFlag), 2), altivex::kTplImageValid,
         "fmi2SerializeFMUstate: invalid eventFlag in the state image"},
        {"event iteration past the restarts", modelInt(offsetof(ModelInstanceData, eventIteration), 1000),
         altivex::kTplImageValid, "fmi2SerializeFMUstate: invalid eventIteration in the state image"},
        {"sample flag 5", modelInt(offsetof(ModelInstanceData, sampleEventFlags), 5), altivex::kTplImageValid,
         "fmi2SerializeFMUstate: invalid sampleEventFlags in the state image"},
        {"sample tick minus infinity", modelReal(offsetof(ModelInstanceData, nextTick), -HUGE_VAL),
         altivex::kTplImageValid, "fmi2SerializeFMUstate: invalid nextTick in the state image"},
        {"model time not a number", modelReal(offsetof(ModelInstanceData, time), nan), altivex::kTplImageValid,
         "fmi2SerializeFMUstate: invalid time in the state image"},
        {"homotopy step 0", modelReal(offsetof(ModelInstanceData, homotopyStep), 0.0), altivex::kTplImageValid,
         "fmi2SerializeFMUstate: invalid homotopyStep in the state image"},
    };
    // The expected message for the case with an empty message, giving the short size and the size
    // expected.
    const std::string shortBlockMessage = "fmi2SerializeFMUstate: model data block of " +
                                          std::to_string(sizeof(ModelInstanceData) - 4) +
                                          " bytes in the state image, expected " +
                                          std::to_string(sizeof(ModelInstanceData));
    // The instance's values and a copy of its record, to show that no refused load changes the
    // instance.
    const Snapshot before = snapshot(i);
    const auto dataBefore = std::make_unique<ModelInstanceData>(*i->modelData);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes image = c.image();
        {
            auto* state = static_cast<FmuInstance*>(s);
            altivex::TplBinaryItem view{};
            // Validates with a mapping built from the state's own layout, the same layout the load
            // uses.
            altivex::TplMapNode* map = createTplMap(state, &view, state->stringParameters);
            EXPECT_EQ(altivex::tplValidateImage(map, image.data(), image.size(), false), c.check);
            altivex::tplReleaseMap(map);
        }
        tpltest::HookGuard hooks;
        logger_.clear();
        const long allocated = fmitest::CountingAllocator::outstanding();
        fmi2FMUstate handle = nullptr;
        EXPECT_EQ(fmi2DeSerializeFMUstate(i, reinterpret_cast<const fmi2Byte*>(image.data()), image.size(), &handle),
                  fmi2Warning);
        EXPECT_EQ(lastProblem(), *c.message ? std::string(c.message) : shortBlockMessage);
        // The reason goes to the host, nothing to the image code's reports.
        EXPECT_EQ(tpltest::g_reports, "");
        // For structural failures the image code's reason is the second-to-last message, right
        // before tpl_load failed; a changed format string has a reason of its own.
        if (c.check != altivex::kTplImageValid) {
            const std::vector<std::string> logged = messages();
            ASSERT_GE(logged.size(), 2u);
            EXPECT_EQ(logged[logged.size() - 2],
                      std::string("fmi2SerializeFMUstate: ") + (c.check == altivex::kTplImageFormatMismatch
                                                                    ? "format signature mismatch"
                                                                    : "not a valid tpl file"));
        }
        EXPECT_EQ(handle, nullptr);
        // No block may stay allocated after a refusal, whichever check refused the image.
        EXPECT_EQ(fmitest::CountingAllocator::outstanding(), allocated);
        EXPECT_EQ(snapshot(i), before);
        EXPECT_EQ(std::memcmp(i->modelData, dataBefore.get(), sizeof(ModelInstanceData)), 0);
    }
}

}  // namespace
