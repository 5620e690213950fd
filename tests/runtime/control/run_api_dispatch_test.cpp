// Forwarding of the run API to a caller's dispatch table: which slot gets
// which arguments, by interface version and table revision.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "runtime/control/main_program.hpp"
#include "runtime/control/run_api.hpp"
#include "tests/runtime/control/run_api_support.hpp"

namespace {

using namespace runapitest;

// What the fake slots saw: "slot:arguments", and whether an instance was
// current while they ran.
std::vector<std::string> g_calls;
// Holds only the state seen by the most recent slot, since each call of record overwrites it.
bool g_currentInSlot = false;

// Each call appends one entry, so the tests compare the whole vector against exactly the calls
// they expect.
void record(int slot, const std::string& args) {
    g_calls.push_back(std::to_string(slot) + ":" + args);
    g_currentInSlot = korvaneGetThreadData() != nullptr;
}

// Expected strings that contain h are built with this same %p formatting, so they match what the
// slots record.
std::string pointer(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// The table stores every slot as KrtAnyFunction, so each lambda is cast to that type. The runtime
// must call each slot back through its real signature.
template <typename F>
KrtAnyFunction any(F f) {
    return reinterpret_cast<KrtAnyFunction>(f);
}

// Each slot records its slot number and its arguments, and returns a distinct value (42 to 54, 70,
// 71), so a test can tell which slot answered. The unary + turns each captureless lambda into a
// plain function pointer. Slots left unset, such as resetModel, stay null from the value
// initialisation.
InterfaceDispatchTable recordingTable() {
    InterfaceDispatchTable t{};
    t.main = any(+[](int argc, char**, InterfaceBlock*) {
        record(0, std::to_string(argc));
        return 70;
    });
    t.newInstance = any(+[](const char* log, const char* result, const char* program, FILE*, FILE*,
                            KorvaneMessageCallback, int noStatus, const char* base, int embedded) -> KorvaneThreadData* {
        record(2, std::string(log) + "," + result + "," + program + "," + std::to_string(noStatus) + "," + base + "," +
                      std::to_string(embedded));
        // The returned handle is a marker value that the test only compares and never
        // dereferences.
        return reinterpret_cast<KorvaneThreadData*>(0x1234);
    });
    t.run = any(+[](KorvaneThreadData* h, double step) {
        record(3, pointer(h) + "," + std::to_string(step));
        return 42;
    });
    t.runTo = any(+[](KorvaneThreadData* h, double target) {
        record(4, pointer(h) + "," + std::to_string(target));
        return 43;
    });
    t.loadSnapshot = any(+[](KorvaneThreadData*, const char* file) {
        record(5, file);
        return 44;
    });
    t.saveSnapshot = any(+[](KorvaneThreadData*, const char* file, int binary) {
        record(6, std::string(file) + "," + std::to_string(binary));
        return 45;
    });
    t.terminateAndFree = any(+[](KorvaneThreadData*, int status, const char*, int) {
        record(7, std::to_string(status));
        return 46;
    });
    t.getExperiment = any(+[](KorvaneThreadData*) {
        record(8, "");
        InputExperiment e{};
        e.StopTime = 99.0;
        return e;
    });
    t.setExperiment = any(+[](KorvaneThreadData*, InputExperiment e) { record(9, std::to_string(e.StopTime)); });
    t.getMethod = any(+[](KorvaneThreadData*) {
        record(10, "");
        InputMethod m{};
        m.grid = 3;
        return m;
    });
    t.setMethod = any(+[](KorvaneThreadData*, InputMethod m) { record(11, std::to_string(m.grid)); });
    t.getSettings = any(+[](KorvaneThreadData*) {
        record(12, "");
        InputSettings s{};
        s.lres = 7;
        return s;
    });
    t.setSettings = any(+[](KorvaneThreadData*, InputSettings s) { record(13, std::to_string(s.lform)); });
    t.print = any(+[](KorvaneThreadData*, int kind, const char* text) { record(14, std::to_string(kind) + text); });
    t.initialize = any(+[](KorvaneThreadData*) {
        record(16, "");
        return 47;
    });
    t.linearize = any(+[](KorvaneThreadData*, LinearSystem*) {
        record(17, "");
        return 48;
    });
    t.getTime = any(+[](KorvaneThreadData*) {
        record(27, "");
        return 12.5;
    });
    // Revision 0 is the default; tests that depend on the revision set it themselves.
    t.revision = 0;
    t.runToEvent = any(+[](KorvaneThreadData*, double* target, int stop) {
        record(30, std::to_string(*target) + "," + std::to_string(stop));
        return 49;
    });
    t.getString = any(+[](KorvaneThreadData*, int kind, int index) {
        record(33, std::to_string(kind) + "," + std::to_string(index));
        return "slot";
    });
    t.setString = any(+[](KorvaneThreadData*, int kind, int index, const char* text) {
        record(34, std::to_string(kind) + "," + std::to_string(index) + "," + text);
        return 50;
    });
    t.getDirectionalDerivatives =
        any(+[](KorvaneThreadData*, const unsigned*, int unknowns, const unsigned*, int knowns, const double*, double*) {
            record(35, std::to_string(unknowns) + "," + std::to_string(knowns));
            return 51;
        });
    t.setRealInputDerivatives = any(+[](KorvaneThreadData*, const unsigned*, int count, const int*, const double*) {
        record(39, std::to_string(count));
        return 52;
    });
    t.getRealOutputDerivatives = any(+[](KorvaneThreadData*, const unsigned*, int count, const int*, double*) {
        record(40, std::to_string(count));
        return 53;
    });
    t.setStoreIncrement = any(+[](KorvaneThreadData*, double increment) { record(44, std::to_string(increment)); });
    t.mainWithCallbacks = any(+[](int argc, char**, InterfaceBlock*, MainCallbacks*) {
        record(45, std::to_string(argc));
        return 71;
    });
    return t;
}

// At version 8 a real instance is created locally and nothing reaches the table, not even at free.
// At version 9 the newInstance slot gets all six arguments joined by commas, and its marker handle
// is returned.
TEST(RunApiDispatch, CreationForwardsFromVersionNineOnly) {
    InterfaceDispatchTable table = recordingTable();
    InterfaceBlock block;
    linearModel(&block);
    block.dispatch = &table;
    for (int version : {8, 9}) {
        g_calls.clear();
        block.version = version;
        KorvaneThreadData* h = KorvaneNew2(&block, "nolog", "r.mat", "prog", nullptr, nullptr, nullptr, 1, "base", 1);
        if (version == 8) {
            EXPECT_TRUE(g_calls.empty());
            ASSERT_NE(h, nullptr);
            EXPECT_NE(h, reinterpret_cast<KorvaneThreadData*>(0x1234));
            EXPECT_EQ(KorvaneTerminateAndFree(h, 1, nullptr, 0), 1);  // nothing forwarded at version 8
            EXPECT_TRUE(g_calls.empty());
        } else {
            EXPECT_EQ(h, reinterpret_cast<KorvaneThreadData*>(0x1234));
            EXPECT_EQ(g_calls, std::vector<std::string>{"2:nolog,r.mat,prog,1,base,1"});
        }
    }
    // A version 9 block without a table is not forwarded.
    block.dispatch = nullptr;
    g_calls.clear();
    KorvaneThreadData* h = KorvaneNew2(&block, "nolog", nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, 1);
    ASSERT_NE(h, nullptr);
    KorvaneTerminateAndFree(h, 1, nullptr, 0);
    EXPECT_TRUE(g_calls.empty());
}

// Each case sets the instance's interface version, dispatch table and table revision, then checks
// both the value returned and the single call recorded, or no call at all. std::to_string prints
// doubles with six decimals, hence "0.500000".
TEST(RunApiDispatch, EachExportCallsItsSlotWithItsArgumentsByVersionAndRevision) {
    Instance i(linearModel);
    ASSERT_NE(i.h, nullptr);
    KorvaneThreadData* h = i.h;
    InterfaceDispatchTable table = recordingTable();
    const std::string p = pointer(h);
    double target = 2.0;
    const unsigned refs[2] = {0, 0};
    const int orders[2] = {1, 1};
    const double values[2] = {0, 0};
    double out[2];
    LinearSystem system;
    struct Case {
        const char* name;
        int version, revision;
        std::function<int()> call;
        int result;
        std::string expected;  // the one recorded call, or "" for none
    } cases[] = {
        {"Run", 9, 0, [&] { return KorvaneRun(h, 0.5); }, 42, "3:" + p + ",0.500000"},
        {"RunTo", 9, 0, [&] { return KorvaneRunTo(h, 1.5); }, 43, "4:" + p + ",1.500000"},
        {"RunToEvent v9 rev 11", 9, 11, [&] { return KorvaneRunToEvent(h, &target, 1); }, 43, "4:" + p + ",2.000000"},
        {"RunToEvent v10 rev 10", 10, 10, [&] { return KorvaneRunToEvent(h, &target, 1); }, 43,
         "4:" + p + ",2.000000"},
        {"RunToEvent v10 rev 11", 10, 11, [&] { return KorvaneRunToEvent(h, &target, 1); }, 49, "30:2.000000,1"},
        {"RunToEvent without stop", 10, 11, [&] { return KorvaneRunToEvent(h, &target, 0); }, 43,
         "4:" + p + ",2.000000"},
        {"LoadSnapshot", 9, 0, [&] { return KorvaneLoadSnapshot(h, "f"); }, 44, "5:f"},
        {"SaveSnapshot", 9, 0, [&] { return KorvaneSaveSnapshot(h, "g", 1); }, 45, "6:g,1"},
        {"GetExperiment", 9, 0, [&] { return int(KorvaneGetExperiment(h).StopTime); }, 99, "8:"},
        {"SetExperiment", 9, 0, [&] { InputExperiment e{}; e.StopTime = 3; KorvaneSetExperiment(h, e); return 0; }, 0,
         "9:3.000000"},
        {"GetMethod", 9, 0, [&] { return KorvaneGetMethod(h).grid; }, 3, "10:"},
        {"SetMethod drops the run-past-stop bit", 9, 0,
         [&] { InputMethod m{}; m.grid = 9; KorvaneSetMethod(h, m); return h->runApi.runPastStop; }, 0, "11:1"},
        {"GetSettings", 9, 0, [&] { return KorvaneGetSettings(h).lres; }, 7, "12:"},
        {"SetSettings", 9, 0, [&] { InputSettings s{}; s.lform = 1; KorvaneSetSettings(h, s); return 0; }, 0, "13:1"},
        {"Print", 9, 0, [&] { KorvanePrint(h, 1, "w"); return 0; }, 0, "14:1w"},
        {"Initialize", 9, 0, [&] { return KorvaneInitialize(h); }, 47, "16:"},
        {"Linearize", 9, 0, [&] { return KorvaneLinearize(h, &system); }, 48, "17:"},
        {"GetTime", 9, 0, [&] { return int(KorvaneGetTime(h) * 2); }, 25, "27:"},
        {"ResetModel rev 12 without slot", 10, 12, [&] { return KorvaneResetModel(h, 0); }, 1, ""},
        {"GetString", 9, 0, [&] { return KorvaneGetString(h, 8, 1)[0] == 's' ? 1 : 0; }, 1, "33:8,1"},
        {"SetString", 9, 0, [&] { return KorvaneSetString(h, 8, 2, "t"); }, 50, "34:8,2,t"},
        {"GetDirectionalDerivatives", 9, 0,
         [&] { return KorvaneGetDirectionalDerivatives(h, refs, 2, refs, 1, values, out); }, 51, "35:2,1"},
        {"SetRealInputDerivatives v19", 19, 0, [&] { return KorvaneSetRealInputDerivatives(h, refs, 0, orders, values); },
         1, ""},
        {"SetRealInputDerivatives v20", 20, 0, [&] { return KorvaneSetRealInputDerivatives(h, refs, 2, orders, values); },
         52, "39:2"},
        {"GetRealOutputDerivatives v20", 20, 0, [&] { return KorvaneGetRealOutputDerivatives(h, refs, 0, orders, out); },
         1, ""},
        {"GetRealOutputDerivatives v21", 21, 0, [&] { return KorvaneGetRealOutputDerivatives(h, refs, 2, orders, out); },
         53, "40:2"},
        {"SetStoreIncrement v24", 24, 0, [&] { KorvaneSetStoreIncrement(h, 0.5); return 0; }, 0, ""},
        {"SetStoreIncrement v25", 25, 0, [&] { KorvaneSetStoreIncrement(h, 0.5); return 0; }, 0, "44:0.500000"},
        {"TerminateAndFree", 9, 0, [&] { return KorvaneTerminateAndFree(h, 3, nullptr, 0); }, 46, "7:3"},
    };
    // The interface is restored at the end, so the instance is freed with its own block and not
    // through the recording table.
    const InterfaceBlock saved = h->interface;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        // Some cases show the gating by version and revision. RunToEvent uses its own slot only at
        // version 10 or later, with revision 11 or later and a nonzero stop; otherwise it falls
        // back to the RunTo slot. SetMethod with grid 9 forwards grid 1 and leaves runPastStop at
        // 0. The input and output derivatives and SetStoreIncrement are forwarded only from
        // versions 20, 21 and 25.
        h->interface.version = c.version;
        h->interface.dispatch = &table;
        table.revision = c.revision;
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(g_calls, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected});
        // After every forwarded export, no instance is left current on this thread.
        EXPECT_EQ(korvaneGetThreadData(), nullptr);
    }
    // The slots run with no instance current, except the four exports that
    // make it current first.
    g_calls.clear();
    // The Run slot sees no current instance, while SetString makes the instance current before
    // calling its slot.
    KorvaneRun(h, 0.1);
    EXPECT_FALSE(g_currentInSlot);
    KorvaneSetString(h, 8, 0, "x");
    EXPECT_TRUE(g_currentInSlot);
    KorvaneGetRealOutputDerivatives(h, refs, 1, orders, out);
    EXPECT_TRUE(g_currentInSlot);
    EXPECT_EQ(korvaneGetThreadData(), nullptr);

    // A reset slot is called from revision 12 on when it is filled.
    table.resetModel = any(+[](KorvaneThreadData*, int call) {
        record(31, std::to_string(call));
        return 54;
    });
    table.revision = 12;
    h->interface.version = 10;
    g_calls.clear();
    EXPECT_EQ(KorvaneResetModel(h, 1), 54);
    EXPECT_EQ(g_calls, std::vector<std::string>{"31:1"});
    h->interface = saved;
}

// From revision 26 the main with callbacks goes to its own slot, which returns 71. At revision 25
// it falls back to the plain main slot, which returns 70. korvaneMainModel always uses the plain
// main slot.
TEST(RunApiDispatch, TheMainForwardsWithOrWithoutItsCallbacksByRevision) {
    InterfaceDispatchTable table = recordingTable();
    InterfaceBlock block;
    linearModel(&block);
    block.dispatch = &table;
    // The program name is a writable array because the main slots take char**.
    char program[] = "prog";
    char* argv[] = {program, nullptr};
    MainCallbacks callbacks{};
    for (int revision : {25, 26}) {
        g_calls.clear();
        table.revision = revision;
        EXPECT_EQ(korvaneMainModelWCallbacks(1, argv, &block, &callbacks), revision == 26 ? 71 : 70);
        EXPECT_EQ(g_calls, std::vector<std::string>{revision == 26 ? "45:1" : "0:1"});
    }
    g_calls.clear();
    EXPECT_EQ(korvaneMainModel(1, argv, &block), 70);
    EXPECT_EQ(g_calls, std::vector<std::string>{"0:1"});
}

}  // namespace
