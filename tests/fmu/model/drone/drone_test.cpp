// The drone model's dimensions and start values, and its model description
// read back with Python's XML parser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/model/structure/compiled_model.hpp"
#include "fmu/model/structure/model_queries.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "tests/fmu/fmi/fmi_in_process.hpp"
#include "tests/fmu/host/fmi_host.hpp"
#include "tests/runtime/base/file_test_support.hpp"

namespace {

// Every non-zero parameter default of the drone, typed from its parameter
// list, not taken from the list the build generates the model from: the
// declaration routine and the model description are both held against it.
const std::map<int, double> kNonZeroParameterDefaults = {
    {0, 9.81}, {1, 3.986e14}, {2, 1.0}, {6, 12742000.0}, {7, 20.0}, {8, 40.0}, {9, 0.7},
    {10, 1000.0}, {11, 1000.0}, {12, 0.01}, {13, 1.0}, {14, 0.8}, {15, 1.5}, {16, 1.0}, {17, -1.0},
    {22, 0.03}, {23, 0.1}, {24, 0.1}, {25, 1.0}, {26, -1.0},
    {31, 0.3}, {32, 1.0}, {33, 1.0}, {34, 1.0}, {35, -1.0},
    {40, 0.05}, {41, 1.0}, {42, 1.0}, {43, 1.0}, {44, 1.0}, {45, 0.03}, {46, 0.1}, {47, 0.1}, {48, 1.0}, {49, -1.0},
    {54, 0.523}, {55, -1.0}, {56, 1.0}, {57, -1.0}, {58, 1.0}, {59, 0.523},
    {60, 0.1}, {61, 1.0}, {62, 1.0}, {63, 1.0}, {64, -1.0},
    {70, 0.08}, {71, 0.04}, {72, 1.0}, {73, -1.0}, {78, 0.1}, {79, 1.0},
    {80, -1.0}, {81, 1.0}, {82, 1.0}, {83, 1.0}, {84, 1.0}, {85, 1.0}, {86, -1.0}, {87, -1.0}, {89, 0.175},
    {91, 0.001}, {92, 0.001}, {93, 0.001},
    {108, 0.175}, {111, 0.5}, {112, 0.001}, {113, 0.001}, {114, 0.001},
    {130, -0.175}, {132, 0.5}, {133, 0.001}, {134, 0.001}, {135, 0.001},
    {150, -0.175}, {153, 0.5}, {154, 0.001}, {155, 0.001}, {156, 0.001},
    {171, 0.01}, {183, 0.5}, {184, 0.5}, {188, 0.01}, {189, 0.001}, {190, 0.001}, {191, 0.001},
    {209, 0.01}, {210, 0.001}, {211, 0.001}, {212, 0.001},
    {229, 10.0}, {230, 0.002}, {231, 2.0}, {232, 0.004}, {233, 0.01}, {234, -0.004},
    {238, 0.01}, {239, 0.001}, {240, 0.001}, {241, 0.001},
    {259, 0.01}, {260, 0.001}, {261, 0.001}, {262, 0.001},
    {279, 10.0}, {280, 0.002}, {281, 2.0}, {282, 0.004}, {283, 0.01}, {284, -0.004},
    {288, 0.01}, {289, 0.001}, {290, 0.001}, {291, 0.001},
    {309, 0.01}, {310, 0.001}, {311, 0.001}, {312, 0.001},
    {329, 10.0}, {330, 0.002}, {331, 2.0}, {332, 0.004}, {333, 0.01}, {334, -0.004}, {335, -1.0},
    {339, 0.01}, {340, 0.001}, {341, 0.001}, {342, 0.001},
    {360, 0.01}, {361, 0.001}, {362, 0.001}, {363, 0.001},
    {380, 10.0}, {381, 0.002}, {382, 2.0}, {383, 0.004}, {384, 0.01}, {385, -0.004}, {386, -1.0},
    {394, 1.0}, {405, 1.0},
};

// Looks up the typed default for a parameter index and gives 0.0 for any index absent from the
// map, so index 9 yields 0.7 and index 3 yields 0.0.
double expectedDefault(int index) {
    auto it = kNonZeroParameterDefaults.find(index);
    return it == kNonZeroParameterDefaults.end() ? 0.0 : it->second;
}

// The basic, runtime and full size queries must agree: the runtime and full forms insert a 0 after
// the sixth value and report 10 twice where the basic form reports it once, and the event-size
// query is pinned on its own.
TEST(DroneModel, SizeQueriesAgree) {
    int s[9], r[11], f[13], e[10];
    getModelSizes(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8]);
    getModelSizesRuntime(&r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7], &r[8], &r[9], &r[10]);
    getModelSizesFull(&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11], &f[12]);
    getModelEventSizes(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5], &e[6], &e[7], &e[8], &e[9]);
    EXPECT_EQ(std::vector<int>(s, s + 9), (std::vector<int>{24, 4, 3, 3, 8457, 409, 10, 0, 0}));
    EXPECT_EQ(std::vector<int>(r, r + 11), (std::vector<int>{24, 4, 3, 3, 8457, 409, 0, 10, 10, 0, 0}));
    EXPECT_EQ(std::vector<int>(f, f + 13), (std::vector<int>{24, 4, 3, 3, 8457, 409, 0, 10, 10, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<int>(e, e + 10), (std::vector<int>{10, 0, 0, 18, 0, 4150, 66, 2, 18, 22}));
    // A call with every output null must return without writing anything, so each output pointer
    // is optional.
    getNonlinearStatistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    int count = 0, extra = 7;
    int* first = nullptr;
    // The last output starts at 7 so the check that it reads 0 proves the routine overwrote it
    // rather than leaving it alone.
    getNonlinearStatistics(nullptr, &count, &first, nullptr, nullptr, &extra);
    EXPECT_EQ(count, 2);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(extra, 0);
}

// Each instance counts its own nonlinear solves: the evaluations of one
// leave the counts of another as they were, and an initialisation clears
// the counts of the instance it initialises only.
TEST(DroneModel, NonlinearCountsBelongToTheInstance) {
    constexpr int kStates = 24;
    // Log flag written into the instance in move(); the evaluation counts checked below are
    // expected to grow while it is set.
    constexpr int kCountEvaluations = 0x20000;
    // Offset into the vectors built by counts(): entries 0 to 1 are calls, 2 to 3 Jacobians and 4
    // to 5 evaluations, so 4 + 1 is the evaluations of the second system.
    constexpr int kOrientationSystem = 1;  // index of system 2
    fmitest::RecordingLogger logger;
    fmi2CallbackFunctions callbacks = fmitest::makeCallbacks(&logger);
    // The model-exchange start sequence: setup, initialisation mode, then event iteration repeated
    // until no new discrete states are needed, ending in continuous-time mode where derivatives
    // may be requested.
    auto initialise = [&](fmi2Component c) {
        EXPECT_EQ(fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
        fmi2EventInfo info{};
        info.newDiscreteStatesNeeded = fmi2True;
        while (info.newDiscreteStatesNeeded) EXPECT_EQ(fmi2NewDiscreteStates(c, &info), fmi2OK);
        EXPECT_EQ(fmi2EnterContinuousTimeMode(c), fmi2OK);
    };
    auto start = [&] {
        // Each call creates a separate instance with no resource location and logging off, so a
        // and b share no record.
        fmi2Component c = fmi2Instantiate("drone", fmi2ModelExchange, ALTIVEX_GUID, nullptr, &callbacks, 0, 0);
        EXPECT_NE(c, nullptr);
        initialise(c);
        return static_cast<FmuInstance*>(c);
    };
    // Calls, Jacobian evaluations and evaluations, system by system.
    auto counts = [](FmuInstance* i) {
        int systems = 0;
        int *calls = nullptr, *jacobians = nullptr, *evaluations = nullptr;
        // Passing the instance's own model data, not null as in SizeQueriesAgree, selects that
        // instance's counters.
        getNonlinearStatistics(i->modelData, &systems, &calls, &jacobians, &evaluations, nullptr);
        EXPECT_EQ(systems, 2);
        // Flattened as calls, Jacobians, evaluations for system 1 then system 2, which the offsets
        // 0, 2 and 4 above rely on.
        return std::vector<int>{calls[0], calls[1], jacobians[0], jacobians[1], evaluations[0], evaluations[1]};
    };
    FmuInstance* a = start();
    FmuInstance* b = start();
    ASSERT_TRUE(a && b);
    const std::vector<int> aStarted = counts(a), bStarted = counts(b);
    EXPECT_EQ(aStarted, bStarted);  // the same initialisation, counted apart

    // Evaluations at moved orientations, counted.
    auto move = [&](FmuInstance* i, int times) {
        // Set before the loop so every derivative call that follows is counted.
        i->modelFlags->logFlags = kCountEvaluations;
        double x[kStates], dx[kStates];
        ASSERT_EQ(fmi2GetContinuousStates(i, x, kStates), fmi2OK);
        for (int k = 0; k < times; ++k) {
            x[21] += 1e-3;  // the orientation system is solved anew
            ASSERT_EQ(fmi2SetContinuousStates(i, x, kStates), fmi2OK);
            ASSERT_EQ(fmi2GetDerivatives(i, dx, kStates), fmi2OK);
        }
    };
    move(a, 3);
    const std::vector<int> aMoved = counts(a);
    // One derivative call per nudge adds exactly one evaluation: three moves of a give +3, while
    // calls only need to have grown.
    EXPECT_EQ(aMoved[4 + kOrientationSystem], aStarted[4 + kOrientationSystem] + 3);
    EXPECT_GT(aMoved[kOrientationSystem], aStarted[kOrientationSystem]);
    // Moving a must not touch b's counters, proving the counts are per instance.
    EXPECT_EQ(counts(b), bStarted);
    move(b, 2);
    EXPECT_EQ(counts(b)[4 + kOrientationSystem], bStarted[4 + kOrientationSystem] + 2);
    EXPECT_EQ(counts(a), aMoved);

    // Reset followed by a fresh initialisation zeroes b's evaluation count, while a keeps the
    // values it had after moving.
    ASSERT_EQ(fmi2Reset(b), fmi2OK);
    initialise(b);
    EXPECT_EQ(counts(b)[4 + kOrientationSystem], 0);  // cleared; an initialisation counts no evaluation
    EXPECT_EQ(counts(a), aMoved);
    fmi2FreeInstance(a);
    fmi2FreeInstance(b);
}

TEST(DroneModel, DeclareWritesTheParameterDefaultsOnly) {
    // Every slot starts at the sentinel -7, so any slot declare_ skipped would still read -7
    // below.
    std::vector<double> dp(409, -7.0);
    int QiErr = 5;
    // Only the parameter array is given; the null state and input pointers must be tolerated.
    declare_(nullptr, dp.data(), nullptr, nullptr, &QiErr);
    EXPECT_EQ(QiErr, 5);  // left as the caller set it
    int nonZero = 0;
    for (double v : dp) {
        EXPECT_NE(v, -7.0);
        nonZero += v != 0.0;
    }
    EXPECT_EQ(kNonZeroParameterDefaults.size(), 142u);
    // Exactly 142 slots are non-zero, matching the size of the typed table, so no default outside
    // the table is non-zero.
    EXPECT_EQ(nonZero, 142);
    for (int k = 0; k < 409; ++k) EXPECT_EQ(dp[k], expectedDefault(k)) << "DP[" << k << "]";
    std::vector<double> x(24, 3.0), u(3, 3.0), again(409);
    // With states and inputs supplied, both are zeroed, and the parameters come out identical to
    // the first call.
    declare_(x.data(), again.data(), u.data(), nullptr, &QiErr);
    EXPECT_EQ(again, dp);  // no state in the routine
    EXPECT_EQ(x, std::vector<double>(24, 0.0));
    EXPECT_EQ(u, std::vector<double>(3, 0.0));
}

TEST(DroneModel, FreshRecordHasItsDefaults) {
    // calloc zeroes the record, and runState is then set to 9 to show that initModelData
    // overwrites it rather than relying on the zeroing.
    auto* r = static_cast<ModelInstanceData*>(std::calloc(1, sizeof(ModelInstanceData)));
    r->runState = 9;
    // initModelData sets the homotopy parameter to 1 with step 0.1, both step-memory times to
    // -1e33, and the six crossing-prediction entries to the pattern below.
    initModelData(r);
    EXPECT_EQ(r->runState, 0);
    EXPECT_EQ(r->homotopyLambda, 1.0);
    EXPECT_EQ(r->homotopyStep, 0.1);
    EXPECT_EQ(r->stepMemoryPreviousTime, -1e33);
    EXPECT_EQ(r->stepMemoryTime, -1e33);
    const double prediction[6] = {1e30, 0, 0, 1.0, 1.0, -1e30};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r->crossingPrediction[k], prediction[k]);
    r->runState = 3;
    r->time = 2.0;
    r->discretePreValues[5] = 1.0;
    r->homotopyLambda = 0.5;
    // resetModelData keeps run state, time and homotopy parameter but clears discrete previous
    // values, e.g. slot 5 goes from 1.0 back to 0.0.
    resetModelData(r);
    EXPECT_EQ(r->runState, 3);
    EXPECT_EQ(r->time, 2.0);
    EXPECT_EQ(r->homotopyLambda, 0.5);
    EXPECT_EQ(r->discretePreValues[5], 0.0);
    initModelData(nullptr);  // nothing happens
    std::free(r);
}

// Every start value and value reference of modelDescription.xml, read by
// another XML reader, matches the declaration routine and the encoding of
// value references (index | category << 24 | level << 28).
TEST(DroneModel, ModelDescriptionAgreesWithTheModel) {
    // The interpreter path comes from KRT_PYTHON when set and non-empty; a failed open of that
    // path skips the test instead of failing it.
    const char* python = std::getenv("KRT_PYTHON");
    if (!python || !*python) python = "/usr/bin/python3";
    if (std::FILE* probe = std::fopen(python, "r"))
        std::fclose(probe);
    else
        GTEST_SKIP() << "no Python at " << python;
    // The script prints one line per scalar variable: value reference, causality, start or 'none',
    // derivative or '0', and name. Two summary lines follow.
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "vs = r.find('ModelVariables').findall('ScalarVariable')\n"
        "for v in vs:\n"
        "  real = v.find('Real')\n"
        "  print(v.get('valueReference'), v.get('causality'), real.get('start', 'none'), real.get('derivative', '0'), v.get('name'))\n"
        "print('indicators', r.get('numberOfEventIndicators'), r.get('guid'))\n"
        "ms = r.find('ModelStructure')\n"
        "print('outputs', len(ms.find('Outputs')), 'derivatives', len(ms.find('Derivatives')))\n";
    const std::string path = krt_test::scratchPath("read_model_description.py");
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    const std::string command = std::string(python) + " " + path + " " + ALTIVEX_XML;
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Sentinels of -1 make any slot left unwritten by declare_ differ from the description's start
    // values.
    std::vector<double> x(24, -1), dp(409, -1), u(3, -1);
    int QiErr = 0;
    declare_(x.data(), dp.data(), u.data(), nullptr, &QiErr);
    std::map<int, int> perCategory;
    char line[512];
    int derivativesPointingAtStates = 0;
    std::vector<std::string> tail;
    while (std::fgets(line, sizeof line, p)) {
        unsigned vr = 0;
        char causality[32], start[64], name[256];
        int derivative = 0;
        // Only variable lines parse into five fields; the two summary lines fall through into
        // tail.
        if (std::sscanf(line, "%u %31s %63s %d %255s", &vr, causality, start, &derivative, name) != 5) {
            tail.push_back(line);
            continue;
        }
        // Splitting the reference: 0x0100000A gives index 10, category 1 and level 0, with
        // category taken from bits 24 to 27 and level from bits 28 up.
        const unsigned index = vr & 0xFFFFFF, category = (vr >> 24) & 0xF, level = vr >> 28;
        ++perCategory[static_cast<int>(category)];
        // A missing start becomes NaN, which equals nothing, so a parameter, state or input
        // without a start fails its comparison.
        const double value = std::string(start) == "none" ? NAN : std::strtod(start, nullptr);
        switch (category) {
            case 1:
                EXPECT_EQ(value, dp.at(index)) << name;
                EXPECT_EQ(value, expectedDefault(static_cast<int>(index))) << name;
                EXPECT_EQ(level, 0u);
                break;
            case 2: EXPECT_EQ(value, x.at(index)) << name; EXPECT_EQ(level, 0u); break;
            case 3:
                EXPECT_EQ(level, 2u) << name;
                // The derivative attribute is a 1-based position in the variable list, and states
                // come first, so the derivative of state index i names position i + 1.
                derivativesPointingAtStates += derivative == static_cast<int>(index) + 1;  // states come first
                break;
            case 4: EXPECT_EQ(level, 1u) << name; break;
            case 5: EXPECT_EQ(value, u.at(index)) << name; break;
            case 6:  // a local: an auxiliary, read after the whole evaluation
                EXPECT_LT(index, static_cast<unsigned>(altivex::kCompiledModel.sizes.auxiliaries)) << name;
                EXPECT_EQ(level, 3u) << name;
                break;
            default: ADD_FAILURE() << "unexpected category in " << line;
        }
    }
    EXPECT_EQ(pclose(p), 0);
    // 409 parameters, 24 states, 24 derivatives, 3 of category 4, 3 inputs and 32 locals, each
    // category counted once per variable.
    EXPECT_EQ(perCategory, (std::map<int, int>{{1, 409}, {2, 24}, {3, 24}, {4, 3}, {5, 3}, {6, 32}}));
    EXPECT_EQ(derivativesPointingAtStates, 24);
    ASSERT_EQ(tail.size(), 2u);
    // fgets keeps the trailing newline, so both expected summary lines end in one.
    EXPECT_EQ(tail[0], std::string("indicators 20 ") + modelGuid() + "\n");
    EXPECT_EQ(tail[1], "outputs 3 derivatives 24\n");
    EXPECT_EQ(std::string(modelGuid()), ALTIVEX_GUID);
}

}  // namespace
